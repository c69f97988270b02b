// Defines a single global unsigned variable, initialised from a hexadecimal literal.
unsigned generated = 0x80000001u;
