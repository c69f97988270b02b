#!/usr/bin/env bash
# What is installed carries no test code: no installed program or library needs the tests'
# migration-agent library, and none defines its functions or its scenario backend.
# usage: shipped_test.sh FILE...   (the installed targets as built)
set -euo pipefail

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

for file in "$@"; do
    [ -e "$file" ] || { fail "$file is missing"; continue; }
    if ldd "$file" | grep -F zlv_zragent_testing; then
        fail "$file loads the tests' migration-agent library"
    fi
    if nm -D --defined-only "$file" | grep -E ' zragent_test_'; then
        fail "$file exports test functions"
    fi
    # The whole symbol table where the build kept it: not even a hidden copy.
    if nm -C --defined-only "$file" 2>/dev/null | grep -E 'zragent_test_|ScenarioBackend|ScriptedBackend|loadScenario'; then
        fail "$file holds the scenario backend or the test interface"
    fi
done
[ "$failed" = 0 ] && echo "checked: $*"
exit "$failed"
