// Returns a constant above INT_MAX, so the int is negative: -2147483632.
int load()
{
    return int(0x80000010);
}
