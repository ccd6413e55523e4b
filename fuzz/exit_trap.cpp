// A failed internal check ends the process with _Exit(3), which libFuzzer would take for a
// normal exit and record nothing. The fuzz targets link with --wrap=_Exit so that status 3
// aborts instead, and the input is kept as a crash.
#include <cstdio>
#include <cstdlib>

extern "C" [[noreturn]] void __real__Exit(int status);

extern "C" [[noreturn]] void __wrap__Exit(int status) {
    static bool trapping = false;
    if (status == 3 && !trapping) {
        trapping = true;
        std::fprintf(stderr, "internal check failed (exit status 3)\n");
        std::abort();
    }
    __real__Exit(status);
}
