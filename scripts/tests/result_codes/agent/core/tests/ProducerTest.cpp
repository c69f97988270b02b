// Defines one global unsigned variable with a fixed hexadecimal value.
unsigned pinned = 0x80000009u;
