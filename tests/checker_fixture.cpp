// A stand-in for the probe that the checker must give up on, each with one error line and no
// process left behind: one that never shows a window (it waits a minute, longer than any bound
// of the checker's), one that ends at once with status 3, and one whose window opens no menu
// however often it is clicked (it ends when asked to close). And one the checker must click
// twice for each menu, as Qt 5.3 loses a click: the first writes records of a menu it never
// shows (a screen away, so that a checker that took them would disagree), the second shows the
// menu and writes its records.
#include <windows.h>

#include <stdio.h>

#if defined(KELVAROSTIMBREL_FIXTURE_NOMENU) || defined(KELVAROSTIMBREL_FIXTURE_LOST)
namespace {

HWND menu = NULL;
int clicks = 0;

void records(const RECT &r)
{
    fprintf(stderr, "QMenu(0x1) \nwidget_1:  %ld / %ld  -  %ld / %ld \nwidget_2:  %ld / %ld  -  %ld / %ld \n", r.left,
            r.top, r.right - 1, r.bottom - 1, r.left, r.top, r.right - 1, r.bottom - 1);
    fflush(stderr);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_DESTROY:
        if (window != menu)
            PostQuitMessage(0);
        return 0;
#if defined(KELVAROSTIMBREL_FIXTURE_LOST)
    case WM_LBUTTONDOWN:
        if (window != menu && !IsWindowVisible(menu)) {
            POINT at;
            GetCursorPos(&at);
            RECT r = {at.x - 20, at.y + 20, at.x + 110, at.y + 92};
            if (++clicks % 2) {
                OffsetRect(&r, 1000, 0);
                records(r);
            } else {
                SetWindowPos(menu, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW);
                records(r);
            }
        }
        return 0;
    case WM_KEYDOWN:
        if (w == VK_ESCAPE)
            ShowWindow(menu, SW_HIDE);
        return 0;
#endif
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
#elif defined(KELVAROSTIMBREL_FIXTURE_NOMENU) || defined(KELVAROSTIMBREL_FIXTURE_LOST)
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
    menu = CreateWindowExW(WS_EX_TOOLWINDOW, c.lpszClassName, L"", WS_POPUP, 0, 0, 130, 72, window, NULL, c.hInstance,
                           NULL);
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
