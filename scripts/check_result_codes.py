#!/usr/bin/env python3
"""Checks that result codes are written as numbers only in the tables that name them.

usage: check_result_codes.py SOURCE_ROOT [FOLDER...]

Looks through the C and C++ sources under the folders (agent, platform and RelocorGUI when none is
given) for hexadecimal literals of the shapes result codes have: 32-bit failures (0x8xxxxxxx,
0xCxxxxxxx) and the agent's statuses (0x8xxxxxx). Comments and strings are not looked at, nor are
tests, which pin the numbers the wire carries. A literal outside the files of TABLES is reported
as file:line: literal, and the exit status is 1 when there is any.
"""

import os
import re
import sys

# The files that hold a family's table of numbers, each beside the code of that family.
TABLES = {
    "platform/zragent/zragent.h",            # the migration-agent library's C results and statuses
    "platform/kestrune/WrapError.h",         # the disk API's statuses
    "platform/sdk/ZlvSdkVm.h",               # the SDK's results
    "platform/sdk/ZlvSdkSession.h",          # the SDK's session results
    "platform/fileio/FileIoErrors.h",        # the file I/O library's results
    "platform/zlvgui/ZlvGuiResult.h",        # the GUI library's results and message kinds
    "platform/sysutils/ResultNames.cpp",     # the platform's names of results for log lines
    "agent/migration/CloneDiskThread.h",     # the clone thread's own statuses
    "agent/migration/RsmMigServerCtx.h",     # the migration context's own statuses
    "RelocorGUI/ZlvSdkUtils.h",              # the reconfiguration's results
    "RelocorGUI/CRelocorWizardLogic.h",      # the wizard logic's start-up results
    "RelocorGUI/VmProfileSettings.h",        # the guest check's result
}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIPPED_FOLDERS = {"tests"}
LITERAL = re.compile(r"\b0[xX](?:[8cC][0-9a-fA-F]{7}|8[0-9a-fA-F]{6})[uUlL]*\b")
# Comments, string and character literals, in the order the compiler reads them.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def blank(match):
    # Keeps the line count so that reported lines stay right.
    return re.sub(r"[^\n]", " ", match.group(0))


def literals(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = NOISE.sub(blank, f.read())
    for number, line in enumerate(text.split("\n"), 1):
        for match in LITERAL.finditer(line):
            yield number, match.group(0)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    folders = argv[2:] or ["agent", "platform", "RelocorGUI"]
    found = 0
    for folder in folders:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_FOLDERS)
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                relative = os.path.relpath(path, root)
                if relative in TABLES:
                    continue
                for number, literal in literals(path):
                    print(f"{relative}:{number}: {literal}")
                    found += 1
    if found:
        print(f"{found} result code(s) written as numbers outside their tables", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
