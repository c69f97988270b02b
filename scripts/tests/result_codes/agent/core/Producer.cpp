// A status such as 0x8B1A002 named in a comment is fine.
/* So is 0x80000009
   over two lines. */
const char kText[] = "0x8000000 in a text";
unsigned a = 0x80000009u;
unsigned b = 0x8B52003;
unsigned c = 0xC0000005;
unsigned mask = 0xFFFFFFFFu, small = 0x800, crc = 0xf597a6cf, wide = 0x800000000;
