// Commits one kind of fault on purpose, so the test build can prove that a finding is fatal.
#include <climits>
#include <cstdlib>
#include <cstring>

volatile int g_sink;
void* volatile g_keep;

int main(int argc, char** argv)
{
    const char* fault = argc > 1 ? argv[1] : "";
    if (!strcmp(fault, "heap-overflow")) {
        char* p = static_cast<char*>(malloc(8));
        g_sink = p[argc + 7];
        free(p);
    } else if (!strcmp(fault, "use-after-free")) {
        char* p = static_cast<char*>(malloc(8));
        free(p);
        g_sink = p[0];
    } else if (!strcmp(fault, "signed-overflow")) {
        volatile int x = INT_MAX;
        g_sink = x + argc;
    } else if (!strcmp(fault, "leak")) {
        g_keep = malloc(64);
        g_keep = nullptr;
    }
    return 0;
}
