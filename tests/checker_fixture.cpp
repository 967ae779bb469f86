// A stand-in for the probe that the checker must give up on, each with one error line and no
// process left behind: one that never shows a window (it waits a minute, longer than any bound
// of the checker's), one that ends at once with status 3, and one whose window opens no menu
// however often it is clicked (it ends when asked to close).
#include <windows.h>

#if defined(KELVAROSTIMBREL_FIXTURE_NOMENU)
namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

} // namespace
#endif

int main()
{
#if defined(KELVAROSTIMBREL_FIXTURE_NEVER)
    Sleep(60000);
    return 0;
#elif defined(KELVAROSTIMBREL_FIXTURE_NOMENU)
    WNDCLASSW c;
    ZeroMemory(&c, sizeof c);
    c.lpfnWndProc = windowProc;
    c.hInstance = GetModuleHandleW(NULL);
    c.hCursor = LoadCursorW(NULL, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    c.lpszClassName = L"KelvarostimbrelFixture";
    RegisterClassW(&c);
    // The probe's title and about its size: the checker takes it for the probe's window.
    HWND window = CreateWindowExW(0, c.lpszClassName, L"Kelvarostimbrel", WS_OVERLAPPEDWINDOW, 100, 100, 420, 90,
                                  NULL, NULL, c.hInstance, NULL);
    ShowWindow(window, SW_SHOW);
    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
#else
    return 3;
#endif
}
