#pragma once
// The operating system's bit width: 64 when the kernel's machine name is that of a 64-bit
// architecture (x86_64, aarch64, ppc64le, s390x ...), else 32.

int osInfo_getArchitecture();

// The width a machine name stands for; the rule osInfo_getArchitecture applies to uname's.
int osInfo_architectureOf(const char* machine);
