// CPUID leaves are not results.
unsigned leaf = 0x80000008;
