#!/usr/bin/env bash
# The result-code check on a small tree with codes in code, comments, texts, tests and a table: it
# must fail and name exactly the ones in code outside the table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rc=0
out=$(python3 "$here/../check_result_codes.py" "$here/result_codes" 2>/dev/null) || rc=$?
[ "$rc" = 1 ] || { echo "FAIL: exit status $rc, expected 1"; exit 1; }
diff -u "$here/result_codes/expected.txt" <(printf '%s\n' "$out")
