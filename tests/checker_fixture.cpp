// A stand-in for the probe that the checker must give up on, each with one error line and no
// process left behind: one that never shows a window (it waits a minute, longer than any bound
// of the checker's), one that ends at once with status 3.
#include <windows.h>

int main()
{
#if defined(KELVAROSTIMBREL_FIXTURE_NEVER)
    Sleep(60000);
    return 0;
#else
    return 3;
#endif
}
