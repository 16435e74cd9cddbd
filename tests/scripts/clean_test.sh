#!/bin/sh
# The wallet files in a fresh clone of the source tree, as a new user makes them: the program in
# build/ (where `make run` puts it) stores its batches as the menu does (the pair beside the
# program, the backups in the working directory), from the tree's top and from build/ itself, and
# into a folder of the tree with --dir; the store's other names are made by hand. Then `git status`
# must show none of them, and `make clean` must refuse, delete nothing while one remains in a build
# folder, and name each; its advice followed as printed, it must delete the build folders and
# nothing the advice moved.
# Usage: clean_test.sh SOURCE_DIRECTORY QUILLMERE WORK_DIRECTORY
set -eu
source=$1
program=$2
work=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/home"
clone=$work/clone
git clone --quiet "$source" "$clone"
# The committed tree, with this checkout's ignore rules and make clean: a change to them not yet
# committed counts too.
for file in .gitignore Makefile scripts/clean; do
    cp "$source/$file" "$clone/$file"
    git -C "$clone" update-index --assume-unchanged "$file"
done
mkdir "$clone/build" "$clone/build-asan"
cp "$program" "$clone/build/quillmere"
cp "$program" "$clone/build-asan/quillmere"
mkdir "$clone/tests/wallets"

# where it runs | its arguments (two batches each, so that the backups are written to)
while IFS='|' read -r where arguments; do
    for count in 3 2; do
        # shellcheck disable=SC2086
        (cd "$clone/$where" && "$clone/build/quillmere" create $count $arguments </dev/null >/dev/null) ||
            fail "create $count $arguments in $where/ failed"
    done
done <<CASES
.|
build|
.|--dir tests/wallets
CASES
[ -s "$clone/privateKeys.txt-backup.txt" ] && [ -s "$clone/build/privateKeys.txt-backup.txt" ] &&
    [ -s "$clone/build/privateKeys.txt" ] && [ -s "$clone/tests/wallets/privateKeys.txt-backup.txt" ] ||
    fail "the batches did not write the pair and its backups where the menu writes them"

# The store's names for a batch being stored, its temporary and set-aside copies, and a stopped
# batch set aside, each in the top folder, a folder of the tree and a build folder.
for folder in . tests/wallets build-asan; do
    for name in .quillmere-commit .quillmere-commit.tmp privateKeys.txt.tmp-4242-0 \
        addresses.txt.tmp-4242-0 privateKeys.txt.old-4242-1 addresses.txt.old-4242-1 \
        quillmere-stopped-batch.txt quillmere-stopped-batch-new-privateKeys.txt \
        quillmere-stopped-batch-2-old-addresses.txt \
        UTC--2026-12-18T07-45-12.123456789Z--0123456789abcdef0123456789abcdef01234567 \
        .UTC--2026-12-18T07-45-12.123456789Z--0123456789abcdef0123456789abcdef01234567.quillmere-new \
        .quillmere-keystores-placing; do
        echo made-by-hand >"$clone/$folder/$name"
    done
done
# A pair kept elsewhere, linked from a build folder: the link is refused too.
echo elsewhere >"$work/home/elsewhere.txt"
mkdir "$clone/build-bench"
ln -s "$work/home/elsewhere.txt" "$clone/build-bench/privateKeys.txt"

status=$(git -C "$clone" status --porcelain --untracked-files=all)
[ -z "$status" ] || fail "git status shows wallet files: $status"

listing() {
    (cd "$clone" && find . -path ./.git -prune -o -print | LC_ALL=C sort | while read -r file; do
        if [ -f "$file" ] && [ ! -L "$file" ]; then
            echo "$file $(cksum <"$file")"
        else
            echo "$file"
        fi
    done)
}
before=$(listing)
if advice=$(cd "$clone" && make clean 2>&1); then
    fail "make clean deleted the build folders that hold wallet files: $advice"
fi
[ "$(listing)" = "$before" ] || fail "make clean refused, yet changed files: $advice"
for file in build/addresses.txt build/privateKeys.txt build/addresses.txt-backup.txt \
    build/privateKeys.txt-backup.txt build-asan/.quillmere-commit build-asan/privateKeys.txt.tmp-4242-0 \
    build-asan/quillmere-stopped-batch-2-old-addresses.txt build-bench/privateKeys.txt \
    build-asan/UTC--2026-12-18T07-45-12.123456789Z--0123456789abcdef0123456789abcdef01234567; do
    printf '%s\n' "$advice" | grep -qxF "  $file" || fail "make clean does not name $file: $advice"
done
printf '%s\n' "$advice" | grep -qF "build-asan/quillmere recover build-asan" ||
    fail "make clean does not say to settle the stopped batch first: $advice"

# The advice followed as printed: the batch in build-asan settled first (by hand here, as recover
# would leave it), then each move.
rm "$clone"/build-asan/.quillmere-commit*
if advice=$(cd "$clone" && make clean 2>&1); then
    fail "make clean deleted build folders that still hold wallet files: $advice"
fi
saved=$(cd "$clone/build" && cksum privateKeys.txt addresses.txt privateKeys.txt-backup.txt)
moves=$(printf '%s\n' "$advice" | sed -n 's/^  \(mkdir .*\)$/\1/p')
[ -n "$moves" ] || fail "make clean gave no command to move the files: $advice"
(cd "$clone" && HOME=$work/home sh -eu -c "$moves") || fail "the moves make clean gave failed: $moves"
(cd "$clone" && make clean >/dev/null 2>&1) || fail "make clean refused after the moves"
for folder in build build-asan build-bench; do
    [ ! -e "$clone/$folder" ] || fail "make clean left $folder"
done
[ "$(cd "$work/home/quillmere-wallets-build" && cksum privateKeys.txt addresses.txt \
    privateKeys.txt-backup.txt)" = "$saved" ] || fail "the moved wallet files are not whole"
[ "$(cat "$work/home/elsewhere.txt")" = elsewhere ] || fail "the linked file was touched"

# A folder that cannot be looked through may hide a wallet file: nothing is deleted then either.
# As another user than root, for whom every folder can be looked through, in a folder of /tmp
# (which that user can reach, as it may not reach the build folder), with a copy of the script.
locked=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-clean-test.XXXXXXXX")
mkdir -p "$locked/build/sealed" "$locked/build-asan"
cp "$source/scripts/clean" "$locked/clean"
echo key >"$locked/build/sealed/privateKeys.txt"
run_as=""
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$locked"
    run_as="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
chmod 000 "$locked/build/sealed"
# shellcheck disable=SC2086
if advice=$(cd "$locked" && $run_as sh ./clean build build-asan 2>&1); then
    fail "scripts/clean deleted folders it could not look through: $advice"
fi
chmod 755 "$locked/build/sealed"
[ -f "$locked/build/sealed/privateKeys.txt" ] && [ -d "$locked/build-asan" ] ||
    fail "scripts/clean deleted files while a folder could not be looked through: $advice"
printf '%s\n' "$advice" | grep -qF "could not look through" ||
    fail "scripts/clean does not say why it deleted nothing: $advice"

rm -rf "$work" "$locked"
echo "PASS"
