#!/bin/sh
# `make install` as a packager runs it, into a staging root (DESTDIR), with the default PREFIX and
# another: the two programs must land in PREFIX/bin and work from there, and a manual page for each
# in PREFIX/share/man/man1 that holds all of its program's --help; nothing else may be installed.
# Usage: install_test.sh SOURCE_DIRECTORY BUILD_DIRECTORY WORK_DIRECTORY
set -eu
source=$1
build=$2
work=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
# PREFIX given to make (none: the default) | where the files must be, under DESTDIR
while IFS='|' read -r prefix expected; do
    root=$work/root
    rm -rf "$root"
    (cd "$source" && make install BUILD="$build" DESTDIR="$root" ${prefix:+PREFIX="$prefix"} \
        >"$work/make.log" 2>&1) || { cat "$work/make.log" >&2; fail "make install PREFIX=$prefix failed"; }
    files=$(cd "$root" && find . -type f | LC_ALL=C sort)
    want=$(printf '%s\n' ".$expected/bin/quillmere" ".$expected/bin/quillmere-check" \
        ".$expected/share/man/man1/quillmere-check.1" ".$expected/share/man/man1/quillmere.1" |
        LC_ALL=C sort)
    [ "$files" = "$want" ] || fail "make install PREFIX=$prefix installed: $files"
    for program in quillmere quillmere-check; do
        [ -x "$root$expected/bin/$program" ] || fail "$expected/bin/$program cannot be run"
        "$source/scripts/man-page-check" "$root$expected/bin/$program" \
            "$root$expected/share/man/man1/$program.1" ||
            fail "the installed manual page of $program does not hold its --help"
    done
    mkdir -m 700 "$work/wallets"
    "$root$expected/bin/quillmere" create 20 --dir "$work/wallets" </dev/null >/dev/null ||
        fail "the installed quillmere could not store a batch"
    proof=$("$root$expected/bin/quillmere-check" "$work/wallets") ||
        fail "the installed quillmere-check failed: $proof"
    case $proof in
        "addresses.txt / privateKeys.txt: 20 wallets, every address matches its key"*) ;;
        *) fail "the installed quillmere-check said: $proof" ;;
    esac
    rm -rf "$work/wallets"
done <<CASES
|/usr/local
/opt/quillmere|/opt/quillmere
CASES
rm -rf "$work"
echo "PASS"
