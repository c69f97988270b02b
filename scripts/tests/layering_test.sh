#!/usr/bin/env bash
# The layering check on a small tree that breaks its declared layering in every way the check
# knows: it must fail and name each include, and leave the allowed ones alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rc=0
out=$(python3 "$here/../check_layering.py" "$here/layering" "$here/layering/components.json") || rc=$?
[ "$rc" = 1 ] || { echo "FAIL: exit status $rc, expected 1"; exit 1; }
diff -u "$here/layering/expected.txt" <(printf '%s\n' "$out")
