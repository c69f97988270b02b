// Defines one unsigned constant, its hexadecimal value on a continuation line.
const unsigned kFull =
    0x8B52004u;
