#!/usr/bin/env bash
# Nothing may depend on where the checkout lies: this copies the checkout (without its builds) into
# a folder under /tmp whose name has a space and runs the whole test suite there
# (scripts/run-tests.sh), then the migration agent's part of the example with the programs built
# there. So every test that covers /tmp (which then holds the copy), preloads a library or takes a
# path from the checkout or its build runs from such a folder, the ones added later included. The
# copy is removed at the end.
# usage: check-any-folder.sh [--in FOLDER] [CTEST-ARGUMENT...]
#   the copy goes to "FOLDER/check out" (default: a new folder under /tmp); further arguments go to
#   ctest (for example -R REGEX to run some tests only)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "check-any-folder.sh: the sandboxed tests need root" >&2; exit 1; }

parent=
if [ "${1:-}" = --in ]; then
    parent=$2
    shift 2
fi
[ -n "$parent" ] || parent=$(mktemp -d /tmp/zlv-any-folder.XXXXXX)
copy="$parent/check out"
mkdir -p "$parent"
mkdir "$copy"
trap 'rm -rf "$copy"; rmdir "$parent" 2>/dev/null || true' EXIT
# Readable by everyone: some tests run the built programs as "nobody".
chmod 0755 "$parent" "$copy"
# The working tree as it is (committed or not), without build folders.
git ls-files -z --cached --others --exclude-standard | grep -zv '^build' |
    tar --null -T - -cf - | tar -xf - -C "$copy"

cd "$copy"
echo "== Checkout copied to $copy"
bash scripts/run-tests.sh "$@"
bash scripts/run-example-hostshifter.sh build-tests
echo "== Checked from $copy in $SECONDS s"
