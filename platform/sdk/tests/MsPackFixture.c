/* Stands for the platform's mspack library: a loadable library with one symbol to find. */
int zlv_mspack_fixture_version(void)
{
    return 1;
}
