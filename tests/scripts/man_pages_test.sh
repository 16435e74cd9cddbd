#!/bin/sh
# The manual pages that the build made hold every line of their programs' --help, and the check
# that says so (scripts/man-page-check, which dist-check runs on the package's pages too) finds a
# page that lacks one: a term dropped, an option the help gained since, another program's page.
# Usage: man_pages_test.sh SOURCE_DIRECTORY BUILD_DIRECTORY WORK_DIRECTORY
set -eu
source=$1
build=$2
work=$3
check=$source/scripts/man-page-check

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
for program in quillmere quillmere-check; do
    "$check" "$build/$program" "$build/man/$program.1" || fail "$program.1 does not hold its --help"
done

# A program whose help is the real one with a line more, for a page made before that line came.
cat >"$work/newer-help" <<SCRIPT
#!/bin/sh
"$build/quillmere" --help
echo "  --brand-new-option  A line the page was not made with."
SCRIPT
chmod +x "$work/newer-help"
grep -v 'set\\-aside' "$build/man/quillmere.1" >"$work/no-set-aside.1"
sed '/^\.SH "PHRASE OPTIONS"/,/^\.SH/{/first\\-index/d}' "$build/man/quillmere.1" >"$work/no-first-index.1"

# program | page | what the check must name
while IFS='|' read -r program page missing; do
    if message=$("$check" "$program" "$page" 2>&1); then
        fail "$page passes for $program, though it lacks $missing"
    fi
    printf '%s\n' "$message" | grep -qF -- "$missing" ||
        fail "the check of $page for $program does not name $missing: $message"
done <<CASES
$build/quillmere|$work/no-set-aside.1|[--set-aside]
$build/quillmere|$work/no-first-index.1|--first-index
$work/newer-help|$build/man/quillmere.1|--brand-new-option
$build/quillmere|$build/man/quillmere-check.1|create
$build/quillmere-check|$build/man/quillmere.1|line 2 of --help
CASES
rm -rf "$work"
echo "PASS"
