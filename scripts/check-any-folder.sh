#!/usr/bin/env bash
# Nothing may depend on where the checkout lies: this copies the checkout (without its builds) into
# a folder under /tmp whose name has a space, builds there only what the checks need, and runs the
# migration agent's part of the example and one sandboxed test of each kind: a test program's
# sandboxed child and in-process private mounts (testsupport), a private /etc of a test program
# (auth), and script tests with their own /tmp, /run, /var/log and /etc (the shell helpers, the
# agent's login). The copy is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "check-any-folder.sh: the sandboxed tests need root" >&2; exit 1; }

# usage: check-any-folder.sh [FOLDER]   (the copy goes to "FOLDER/check out"; default a new folder
#                                        under /tmp)
parent=${1:-$(mktemp -d /tmp/zlv-any-folder.XXXXXX)}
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
bash scripts/build.sh build-tests -DZLV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -- \
    hostshifter zlv-migtool zlv_fake_sdk_start zlv_mspack_fixture testsupport_sandbox_test auth_test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-tests && ctest --output-on-failure --timeout 900 \
    -R '^(testsupport\.shell_helpers|hostshifter\.login|SandboxTest\.|WithUsers\.)')
bash scripts/run-example-hostshifter.sh build-tests
echo "== Checked from $copy in $SECONDS s"
