#!/usr/bin/env python3
"""Checks that result codes are written as numbers only in the tables that name them.

usage: check_result_codes.py SOURCE_ROOT [FOLDER...]

Looks through the C and C++ sources under the folders (the whole tree when none is given, build
folders aside) for hexadecimal literals of the shapes result codes have: 32-bit failures
(0x8xxxxxxx, 0xCxxxxxxx) and the agent's statuses (0x8xxxxxx). Comments and strings are not looked
at, nor are tests, which pin the numbers the wire carries, nor the files of OTHER_NUMBERS. A literal
outside the files of TABLES is reported as file:line: literal, and the exit status is 1 when there
is any.
"""

import os
import re
import sys

# The files that hold a family's table of numbers, each beside the code of that family.
TABLES = {
    "platform/zragent/zragent.h",            # the migration-agent library's C results and statuses
    "platform/kestrune/WrapError.h",         # the disk API's statuses
    "platform/sdk/ZlvSdkCodes.h",            # the SDK's results
    "platform/fileio/FileIoErrors.h",        # the file I/O library's results
    "platform/zlvgui/ZlvGuiResult.h",        # the GUI library's results and message kinds
    "agent/migration/CloneDiskThread.h",     # the clone thread's own statuses
    "agent/migration/RsmMigServerCtx.h",     # the migration context's own statuses
    "RelocorGUI/ZlvSdkUtils.h",              # the reconfiguration's results
    "RelocorGUI/CRelocorWizardLogic.h",      # the wizard logic's start-up results
    "RelocorGUI/VmProfileSettings.h",        # the guest check's result
    "common/ZlvResult.h",                    # the shared results
    "common/ErrStatus.h",                    # the agent's statuses
    "diskimage/DiskImageErrors.h",           # the disk image library's results and those of its descriptor passing
    "hostinfo/netconfig/NetResult.h",        # the host networking library's results
    "hostinfo/VmDrv.h",                      # the host driver's requests and statuses
    "problemreport/ReportResult.h",          # the problem reports' results
    "updater/UpdaterExitCode.h",             # patchwarden's exit codes
}

# Files whose numbers of those shapes are of another kind, and what they are.
OTHER_NUMBERS = {
    "common/HostUtils.cpp": "CPUID leaves, the largest file on FAT",
    "common/Uuid.cpp": "UUID version and variant bits",
    "diskimage/DiskImage.cpp": "the image type not yet guessed",
    "diskimage/Partition.h": "partition keys",
    "diskimage/VMDKSparseImageDescriptor.cpp": "the range of a random content identifier",
    "hostinfo/CDspHostInfo.cpp": "CPUID leaves",
    "hostinfo/CDspHostInfo.h": "ioctl requests",
    "hostinfo/CVtdSetup.h": "ioctl requests",
    "hostinfo/CpuFeatures.cpp": "CPUID leaves and feature masks",
    "hostinfo/VmDrv.cpp": "the names of the host driver's ioctl requests",
}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
SKIPPED_FOLDERS = {"tests", ".git"}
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
    folders = argv[2:] or ["."]
    found = 0
    for folder in folders:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_FOLDERS and not d.startswith("build"))
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                relative = os.path.relpath(path, root)
                if relative in TABLES or relative in OTHER_NUMBERS:
                    continue
                for number, literal in literals(path):
                    print(f"{relative}:{number}: {literal}")
                    found += 1
    if found:
        print(f"{found} result code(s) written as numbers outside their tables", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
