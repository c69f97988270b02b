// A "libvirt.so.0" that lacks the exported default authentication: loading it must fail.

extern "C" __attribute__((visibility("default"))) int virGetVersion(unsigned long* version, const char*, unsigned long*)
{
    if (version)
        *version = 0;
    return 0;
}
