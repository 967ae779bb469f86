// A stand-in for the probe that the checker must give up on, each with one error line and no
// process left behind: one that never shows a window (it waits a minute, longer than any bound
// of the checker's), one that ends at once with status 3, and one whose window opens no menu
// however often it is clicked (it ends when asked to close). And one the checker must click
// twice for each menu, as Qt 5.3 loses a click: the first writes records of a menu it never
// shows (a screen away, so that a checker that took them would disagree), the second shows the
// menu and writes its records.
//
// And, apart, a launcher that starts the checker as Explorer does, the only process on a console
// of its own ("alone CHECKER ARGS..."), or on a console it shares with the launcher, as from a
// Command Prompt ("shared CHECKER ARGS..."); it says what the console shows, whether the checker
// waited there, presses Enter if it did, and the checker's status.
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


#if defined(KELVAROSTIMBREL_FIXTURE_CONSOLE)
#include <tlhelp32.h>

#include <string>

namespace {

const wchar_t prompt[] = L"Press Enter to close this window.";
HANDLE report = NULL;   // the launcher's own standard output, kept before any console is taken

void tell(const std::wstring &line)
{
    const std::wstring text = line + L"\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), NULL, 0, NULL, NULL);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n, NULL, NULL);
    DWORD written;
    WriteFile(report, out.data(), DWORD(out.size()), &written, NULL);
}

// The console's text, row by row up to the cursor's.
std::wstring screen()
{
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, 0, NULL);
    CONSOLE_SCREEN_BUFFER_INFO info;
    std::wstring text;
    if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
        for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
            std::wstring line(info.dwSize.X, L' ');
            DWORD n = 0;
            COORD at = {0, row};
            ReadConsoleOutputCharacterW(out, &line[0], info.dwSize.X, at, &n);
            line.resize(n);
            while (!line.empty() && line[line.size() - 1] == L' ')
                line.erase(line.size() - 1);
            text += line + L"\n";
        }
    }
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    return text;
}

// Whether the checker has started a program (Wine's console host, also its child, aside).
bool hasChild(DWORD pid)
{
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(all, &entry); more && !found; more = Process32NextW(all, &entry))
        found = entry.th32ParentProcessID == pid && lstrcmpiW(entry.szExeFile, L"conhost.exe") != 0;
    CloseHandle(all);
    return found;
}

template <typename F>
bool within(DWORD ms, F condition)
{
    const ULONGLONG end = GetTickCount64() + ms;
    while (!condition()) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(50);
    }
    return true;
}

void pressEnter()
{
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, 0, NULL);
    INPUT_RECORD keys[2];
    ZeroMemory(keys, sizeof keys);
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD n;
    if (!WriteConsoleInputW(in, keys, 2, &n))
        tell(L"launcher: cannot press Enter on the console");
    CloseHandle(in);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    report = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc < 3)
        return 1;
    const bool alone = std::wstring(argv[1]) == L"alone";
    std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
    for (int i = 3; i < argc; ++i)
        command += std::wstring(L" ") + argv[i];
    if (!alone) {
        FreeConsole();
        AllocConsole();
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessW(argv[2], &command[0], NULL, NULL, FALSE, alone ? CREATE_NEW_CONSOLE : 0, NULL, NULL, &startup,
                        &child)) {
        tell(L"launcher: cannot start the checker");
        return 1;
    }
    const HANDLE process = child.hProcess;
    bool attached = !alone;
    if (alone) {
        // Taken only once the checker has started the probe, long after it asked who is on
        // its console: the launcher there too would make two.
        within(60000, [&] { return hasChild(child.dwProcessId) || WaitForSingleObject(process, 0) == WAIT_OBJECT_0; });
        attached = within(5000, [&] { return AttachConsole(child.dwProcessId) || WaitForSingleObject(process, 0) == WAIT_OBJECT_0; })
                   && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        if (!attached)
            tell(L"launcher: the checker ended before its console could be read");
    }
    std::wstring shown;
    // The checker's end, or its question on the console.
    within(120000, [&] {
        shown = attached ? screen() : std::wstring();
        return shown.find(prompt) != std::wstring::npos || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    });
    bool waited = false;
    if (shown.find(prompt) != std::wstring::npos) {
        // It must still be there, on its question, a while later.
        waited = WaitForSingleObject(process, 2000) == WAIT_TIMEOUT;
        tell(waited ? L"launcher: it waits" : L"launcher: it asked and ended by itself");
        if (waited)
            pressEnter();
    }
    if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) {
        tell(waited ? L"launcher: Enter did not end it" : L"launcher: it did not end");
        TerminateProcess(process, 99);
        WaitForSingleObject(process, 5000);
    }
    if (attached)
        shown = screen();
    for (size_t at = 0, next; at < shown.size(); at = next + 1) {
        next = shown.find(L'\n', at);
        tell(L"screen: " + shown.substr(at, next - at));
    }
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    wchar_t text[32];
    swprintf(text, 32, L"status %lu", status);
    tell(text);
    return 0;
}
#else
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
#endif
