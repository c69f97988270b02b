#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers on and runs the whole test suite. A compiler
# warning fails the build (ZLV_WERROR).
#   --tsan: instead builds the concurrency tests alone with ThreadSanitizer (build-tsan/) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
if [ "${1:-}" = "--tsan" ]; then
  shift
  cmake -S . -B build-tsan -G Ninja -DZLV_TSAN=ON -DZLV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build build-tsan -j "${JOBS:-$(nproc)}" --target zlv_concurrency_tests
  # Qt is not built with the sanitizer: its event queue hands objects between threads under locks the
  # sanitizer cannot see, so accesses made inside uninstrumented libraries are left out, and the copies
  # of queued signal arguments made by Qt's metatype helpers are suppressed (scripts/tsan.supp).
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$PWD/scripts/tsan.supp"
  cd build-tsan
  # Only the labelled programs were built; the label keeps the others' placeholders out of the run.
  # setarch -R: the sanitizer's shadow memory needs the address layout without randomisation.
  exec setarch "$(uname -m)" -R ctest --output-on-failure -j "$(nproc)" --timeout 900 -L concurrency "$@"
fi
bash scripts/build.sh build-tests -DZLV_SANITIZE=ON -DZLV_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-tests
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
