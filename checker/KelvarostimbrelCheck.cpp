// KelvarostimbrelCheck: starts Kelvarostimbrel.exe from its own folder, opens its menu by real
// clicks on every monitor, and holds the records the probe writes against where Windows shows
// the menu. Win32 only: it must run from the ZIP with nothing but Windows' own DLLs.
//
// usage: KelvarostimbrelCheck [--timeout SECONDS] [--program PATH] [--help]
#include "placement.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Exit statuses besides 0 (it ran, whatever the verdict).
enum Status { Usage = 1, NoProgram = 2, NoWindow = 3, Exited = 4, NoMenu = 5, TimedOut = 6, Internal = 7 };

const char usage[] =
    "usage: KelvarostimbrelCheck [--timeout SECONDS] [--program PATH] [--help]\n"
    "  --timeout SECONDS  how long to wait for the probe's window and for a menu to close (30)\n"
    "  --program PATH     the probe to check (Kelvarostimbrel.exe beside the checker; a bare file\n"
    "                     name is looked for beside the checker too)\n"
    "Starts the probe, opens its menu by real clicks on every monitor and holds its records against\n"
    "where Windows shows the menu. Status 0 whenever it ran, whatever the verdict.";

struct Failure {
    Status status;
    std::string message;
};

[[noreturn]] void fail(Status status, const std::string &message)
{
    throw Failure{status, message};
}

std::wstring widen(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n);
    return out;
}

// Each line goes out whole, by one write, as soon as it is said: the C runtime wrote to a
// console a character at a time (under Wine each one a round trip to its console, drawn on its
// own) and keeps what goes to a pipe until it is flushed.
void writeLine(DWORD which, const std::string &line)
{
    const HANDLE handle = GetStdHandle(which);
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return;
    DWORD mode, n;
    std::string text;
    for (char c : line + "\n")
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = widen(text);
        if (WriteConsoleW(handle, wide.c_str(), DWORD(wide.size()), &n, nullptr))
            return;
    }
    WriteFile(handle, text.data(), DWORD(text.size()), &n, nullptr);
}

std::string format(const char *f, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string format(const char *f, ...)
{
    char text[1024];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

void say(const std::string &line)
{
    writeLine(STD_OUTPUT_HANDLE, line);
}

std::string narrow(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// "Windows error N (what Windows calls it)": the number alone tells a tester nothing.
std::string windowsError(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring said(text ? text : L"", n);
    LocalFree(text);
    const size_t insert = said.find(L"%1");
    if (insert != std::wstring::npos)
        said.replace(insert, 2, L"it");
    while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r' || said.back() == L'.' || said.back() == L' '))
        said.pop_back();
    return "Windows error " + std::to_string(code) + (said.empty() ? "" : ": " + narrow(said));
}

template <typename F>
F symbol(const wchar_t *dll, const char *name)
{
    HMODULE module = GetModuleHandleW(dll);
    if (!module)
        module = LoadLibraryW(dll);
    return module ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name))) : nullptr;
}

// Physical pixels everywhere: per-monitor v2 where Windows has it, then v1, then system aware.
// Loaded by name, since Windows 7 and 8 lack the newer calls.
const char *becomeDpiAware()
{
    typedef BOOL(WINAPI * SetContext)(HANDLE);
    if (auto set = symbol<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
        if (set(reinterpret_cast<HANDLE>(-4)))  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
            return "per-monitor v2";
        if (set(reinterpret_cast<HANDLE>(-3)))
            return "per-monitor";
    }
    typedef HRESULT(WINAPI * SetAwareness)(int);
    if (auto set = symbol<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
        if (SUCCEEDED(set(2)))  // PROCESS_PER_MONITOR_DPI_AWARE
            return "per-monitor";
    }
    if (auto set = symbol<BOOL(WINAPI *)()>(L"user32.dll", "SetProcessDPIAware")) {
        if (set())
            return "system";
    }
    return "unaware";
}

// What this thread is, whatever the calls above said.
const char *ownAwareness()
{
    typedef HANDLE(WINAPI * ThreadContext)();
    typedef int(WINAPI * FromContext)(HANDLE);
    auto context = symbol<ThreadContext>(L"user32.dll", "GetThreadDpiAwarenessContext");
    auto from = symbol<FromContext>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
    if (!context || !from)
        return "not known";
    switch (from(context())) {
    case 0: return "unaware";
    case 1: return "system";
    case 2: return "per-monitor";
    }
    return "not known";
}

// What the probe's window is, by its own context; else its process's; else unaware (before
// Windows 8.1 there was nothing else).
placement::Awareness awarenessOf(HWND window, HANDLE process)
{
    typedef HANDLE(WINAPI * WindowContext)(HWND);
    typedef int(WINAPI * FromContext)(HANDLE);
    auto context = symbol<WindowContext>(L"user32.dll", "GetWindowDpiAwarenessContext");
    auto from = symbol<FromContext>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
    int awareness = -1;
    if (context && from) {
        if (HANDLE c = context(window))
            awareness = from(c);
    }
    if (awareness < 0) {
        typedef HRESULT(WINAPI * ProcessAwareness)(HANDLE, int *);
        int value;
        if (auto get = symbol<ProcessAwareness>(L"shcore.dll", "GetProcessDpiAwareness")) {
            if (SUCCEEDED(get(process, &value)))
                awareness = value;
        }
    }
    // DPI_AWARENESS and PROCESS_DPI_AWARENESS number them alike.
    if (awareness == 1)
        return placement::Awareness::System;
    if (awareness == 2)
        return placement::Awareness::PerMonitor;
    return placement::Awareness::Unaware;
}

int systemDpi()
{
    if (auto get = symbol<UINT(WINAPI *)()>(L"user32.dll", "GetDpiForSystem"))
        return int(get());
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

struct Monitor {
    HMONITOR handle;
    RECT rect;
    int dpi;
    bool primary;
};

BOOL CALLBACK addMonitor(HMONITOR handle, HDC, LPRECT, LPARAM data)
{
    auto *monitors = reinterpret_cast<std::vector<Monitor> *>(data);
    MONITORINFO info;
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(handle, &info))
        return TRUE;
    int dpi = 0;
    typedef HRESULT(WINAPI * MonitorDpi)(HMONITOR, int, UINT *, UINT *);
    if (auto get = symbol<MonitorDpi>(L"shcore.dll", "GetDpiForMonitor")) {
        UINT x, y;
        if (SUCCEEDED(get(handle, 0, &x, &y)))  // MDT_EFFECTIVE_DPI
            dpi = int(x);
    }
    monitors->push_back({handle, info.rcMonitor, dpi ? dpi : systemDpi(), (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

std::vector<Monitor> monitors()
{
    std::vector<Monitor> out;
    EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&out));
    return out;
}

// The probe's standard error (and output), line by line, from a thread of its own: a full pipe
// would stop the probe.
class Lines {
public:
    explicit Lines(HANDLE pipe) : pipe_(pipe)
    {
        reader_ = CreateThread(nullptr, 0, [](LPVOID self) -> DWORD {
            static_cast<Lines *>(self)->read();
            return 0;
        }, this, 0, nullptr);
    }
    // The probe is ended first: its end of the pipe closes, and ReadFile returns. Whether the
    // reader ended within a bound: if not, it and this object are left to the process's exit.
    bool finish()
    {
        if (!reader_)
            return true;
        CancelSynchronousIo(reader_);
        if (WaitForSingleObject(reader_, 2000) != WAIT_OBJECT_0)
            return false;
        CloseHandle(reader_);
        CloseHandle(pipe_);
        return true;
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Waits at most `ms` for a line holding `label` to have come `n` times.
    bool waitFor(const char *label, size_t n, DWORD ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count(label) >= n; });
    }
    size_t countNow(const char *label)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count(label);
    }

private:
    size_t count(const char *label) const
    {
        return size_t(std::count_if(lines_.begin(), lines_.end(),
                                    [label](const std::string &l) { return l.find(label) != std::string::npos; }));
    }
    void read()
    {
        char buffer[4096];
        DWORD n;
        while (ReadFile(pipe_, buffer, sizeof buffer, &n, nullptr) && n) {
            std::lock_guard<std::mutex> lock(mutex_);
            for (DWORD i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    if (!partial_.empty() && partial_.back() == '\r')
                        partial_.pop_back();
                    lines_.push_back(partial_);
                    partial_.clear();
                } else {
                    partial_ += buffer[i];
                }
            }
            changed_.notify_all();
        }
    }
    HANDLE pipe_;
    HANDLE reader_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string partial_;
};

// The probe's process, ended on every path: by the job object if this program dies, else here.
class Probe {
public:
    Probe(const std::wstring &program, const std::wstring &folder)
    {
        job_ = CreateJobObjectW(nullptr, nullptr);
        if (job_) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE readEnd, writeEnd;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
            fail(NoProgram, "cannot make a pipe for the program's standard error");
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        std::wstring commandLine = L"\"" + program + L"\"";
        PROCESS_INFORMATION info;
        // Suspended until it is in the job, so that nothing it starts escapes it.
        const BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                            CREATE_SUSPENDED, nullptr, folder.c_str(), &startup, &info);
        const DWORD error = GetLastError();
        CloseHandle(writeEnd);
        if (!started) {
            CloseHandle(readEnd);
            fail(NoProgram, "cannot start " + narrow(program) + " (" + windowsError(error) + ")");
        }
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        if (job_)
            AssignProcessToJobObject(job_, process_);
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        lines_ = new Lines(readEnd);
    }
    ~Probe()
    {
        end();
        if (lines_->finish())
            delete lines_;
        CloseHandle(process_);
        if (job_)
            CloseHandle(job_);
    }
    // Asks the window to close first: a probe that ends by itself ends as a tester's does.
    void end(HWND window = nullptr)
    {
        if (!running())
            return;
        if (window) {
            PostMessageW(window, WM_CLOSE, 0, 0);
            if (WaitForSingleObject(process_, 5000) == WAIT_OBJECT_0)
                return;
        }
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
    }
    bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    DWORD status() const
    {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }
    DWORD pid() const { return pid_; }
    HANDLE process() const { return process_; }
    Lines &lines() { return *lines_; }

private:
    HANDLE job_ = nullptr;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    Lines *lines_ = nullptr;
};

struct Windows {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK addWindow(HWND window, LPARAM data)
{
    auto *w = reinterpret_cast<Windows *>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == w->pid && IsWindowVisible(window))
        w->found.push_back(window);
    return TRUE;
}

// The probe's visible top-level windows.
std::vector<HWND> windowsOf(DWORD pid)
{
    Windows w = {pid, {}};
    EnumWindows(addWindow, reinterpret_cast<LPARAM>(&w));
    return w.found;
}

std::wstring title(HWND window)
{
    wchar_t text[256] = L"";
    GetWindowTextW(window, text, 256);
    return text;
}

// Where Windows shows a window. GetWindowRect, not DWM's extended frame bounds: a menu is a
// popup without a frame, so the two are the same rectangle, and GetWindowRect is the one the
// probe's Qt sets. DwmGetWindowAttribute is read only to say so where it differs (dwmapi by
// name: it is not on every Windows, nor needed).
RECT windowRect(HWND window)
{
    RECT rect = {};
    GetWindowRect(window, &rect);
    return rect;
}

bool dwmBounds(HWND window, RECT *out)
{
    typedef HRESULT(WINAPI * Attribute)(HWND, DWORD, PVOID, DWORD);
    auto get = symbol<Attribute>(L"dwmapi.dll", "DwmGetWindowAttribute");
    return get && SUCCEEDED(get(window, 9 /* DWMWA_EXTENDED_FRAME_BOUNDS */, out, sizeof *out));
}

bool same(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Waits at most `ms` for `condition`, polling; false on a time-out.
template <typename F>
bool waitUntil(F condition, DWORD ms, DWORD poll = 20)
{
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(poll);
    }
}

// Until the rectangle has stayed put for a while: Qt may resize a window for a new monitor's
// DPI after it arrived, and place a menu after it is visible.
RECT settled(HWND window, DWORD ms)
{
    RECT last = windowRect(window);
    ULONGLONG since = GetTickCount64();
    const ULONGLONG end = since + ms;
    while (GetTickCount64() < end) {
        Sleep(20);
        RECT now = windowRect(window);
        if (!same(now, last)) {
            last = now;
            since = GetTickCount64();
        } else if (GetTickCount64() - since >= 150) {
            break;
        }
    }
    return last;
}

void click(POINT at)
{
    SetCursorPos(at.x, at.y);
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, input, sizeof(INPUT));
}

void pressEscape()
{
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = VK_ESCAPE;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
}

// Where a real click meets the button: the window's row is two combo boxes and the button, the
// button last; the middle of its last quarter is on it at every size the toolkits give.
POINT buttonPoint(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    POINT corners[2] = {{0, 0}, {client.right, client.bottom}};
    // Both corners through the same mapping: for another process's window Windows maps them
    // into this program's (physical) pixels.
    ClientToScreen(window, &corners[0]);
    ClientToScreen(window, &corners[1]);
    const long w = corners[1].x - corners[0].x, h = corners[1].y - corners[0].y;
    return {corners[0].x + w - w / 8, corners[0].y + h / 2};
}

// The n-th record line of a kind ("widget_1:", "widget_2:"), its numbers.
bool record(const std::vector<std::string> &lines, const char *label, size_t n, long *values, int count)
{
    size_t seen = 0;
    for (const std::string &line : lines) {
        const size_t at = line.find(label);
        if (at == std::string::npos || ++seen != n)
            continue;
        const char *text = line.c_str() + at + std::strlen(label);
        long v[4];
        const int got = std::sscanf(text, " %ld / %ld - %ld / %ld", &v[0], &v[1], &v[2], &v[3]);
        if (got < count)
            return false;
        std::copy(v, v + count, values);
        return true;
    }
    return false;
}

// Which Qt the probe is: its core DLL beside it, and that DLL's version resource, as Windows
// reads it (every Qt build here carries one: 4.8.4.0, 5.3.2.0, 5.15.8.0). Without the resource
// only the generation is known, by the DLL's name.
struct QtVersion {
    int generation = 0;
    std::string dll;        // the core DLL's name, empty if there is none
    std::string version;    // "5.3.2", empty if its version resource says nothing
};

std::string fileVersion(const std::wstring &path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (!size)
        return std::string();
    std::vector<char> data(size);
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT n = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())
        || !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &n) || n < sizeof *fixed
        || fixed->dwSignature != 0xFEEF04BD)
        return std::string();
    return format("%lu.%lu.%lu", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xffff,
                  fixed->dwFileVersionLS >> 16);
}

QtVersion qtVersion(const std::wstring &folder)
{
    const struct { const wchar_t *dll; int generation; } known[] = {
        {L"Qt6Core.dll", 6}, {L"Qt5Core.dll", 5}, {L"QtCore4.dll", 4}};
    QtVersion v;
    for (const auto &k : known) {
        const std::wstring path = folder + L"\\" + k.dll;
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        v.generation = k.generation;
        v.dll = narrow(k.dll);
        const std::string version = fileVersion(path);
        // A version of another generation is not this Qt's.
        if (std::atoi(version.c_str()) == k.generation)
            v.version = version;
        break;
    }
    return v;
}

std::string qtText(const QtVersion &v)
{
    if (!v.generation)
        return "Qt not known (no Qt core DLL beside the probe)";
    if (v.version.empty())
        return format("Qt %d (by its DLLs; %s has no version resource)", v.generation, v.dll.c_str());
    return "Qt " + v.version + " (" + v.dll + ")";
}

std::string environment(const char *name)
{
    char value[64];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? std::string(value) : std::string();
}

// Whether Qt scales its own coordinates: Qt 6 unless told not to; Qt 5 only when told.
bool qtScales(int generation)
{
    const std::string enable = environment("QT_ENABLE_HIGHDPI_SCALING");
    if (generation >= 6)
        return enable != "0";
    return generation == 5 && (enable == "1" || environment("QT_AUTO_SCREEN_SCALE_FACTOR") == "1");
}

bool underWine()
{
    return symbol<const char *(CDECL *)()>(L"ntdll.dll", "wine_get_version") != nullptr;
}

// As the records write a rectangle (Qt's left / top - right / bottom, the last pixel's), so
// that a line's rectangles compare at a glance; sizes are said apart, as width x height.
std::string rectText(const RECT &r)
{
    return format("%ld / %ld - %ld / %ld", r.left, r.top, r.right - 1, r.bottom - 1);
}

int monitorIndex(const std::vector<Monitor> &all, HMONITOR handle)
{
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].handle == handle)
            return int(i);
    }
    return -1;
}

struct Options {
    DWORD timeout = 30000;
    std::wstring program;
    bool help = false;
};

std::wstring ownFolder()
{
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, n);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder;
}

// A bare file name is the tester's "the probe beside it"; any other path is taken from the
// current folder, and made whole: the probe starts in its own folder.
std::wstring programPath(const std::wstring &given)
{
    if (given.find_first_of(L"\\/:") == std::wstring::npos)
        return ownFolder() + given;
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW(given.c_str(), MAX_PATH, full, nullptr);
    return n && n < MAX_PATH ? std::wstring(full, n) : given;
}

Options parseOptions(int argc, wchar_t **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--timeout" && i + 1 < argc) {
            wchar_t *end;
            const double seconds = std::wcstod(argv[++i], &end);
            if (*end || !(seconds > 0 && seconds <= 600))
                fail(Usage, "--timeout takes seconds, more than 0 and at most 600");
            o.timeout = DWORD(seconds * 1000);
        } else if (arg == L"--program" && i + 1 < argc && *argv[i + 1]) {
            o.program = programPath(argv[++i]);
        } else if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            o.help = true;
        } else {
            const bool wantsValue = arg == L"--timeout" || arg == L"--program";
            fail(Usage, narrow(wantsValue ? arg + L" wants a value" : L"unknown option " + arg) + " ("
                            + std::string(usage, std::strchr(usage, '\n') - usage) + ")");
        }
    }
    if (o.program.empty())
        o.program = ownFolder() + L"Kelvarostimbrel.exe";
    return o;
}

struct Tally {
    int openings = 0, agreeing = 0;
    std::string disagreeing, reclicked;
};

class Check {
public:
    Check(const Options &options) : options_(options) {}

    int run()
    {
        const std::wstring &program = options_.program;
        if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES)
            fail(NoProgram, "no program: " + narrow(program) + " is not there (unpack the whole ZIP, or name the probe "
                            "with --program PATH)");
        std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
        const char *own = becomeDpiAware();
        const QtVersion qt = qtVersion(folder);
        generation_ = qt.generation;
        wine_ = underWine();
        say("KelvarostimbrelCheck: this moves the mouse pointer and the probe's window, and clicks: "
            "keep your hands off mouse and keyboard until it ends; the pointer goes back after.");
        say(format("checker: asked to be %s DPI aware, is %s%s; ", own, ownAwareness(), wine_ ? ", under Wine" : "")
            + qtText(qt));
        for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"}) {
            if (!environment(name).empty())
                say(format("note: %s is set; the checker does not scale by it", name));
        }
        GetCursorPos(&pointer_);
        // The probe writes to the pipe, in a console of its own or this one; Qt 5 needs telling.
        if (environment("QT_FORCE_STDERR_LOGGING").empty())
            SetEnvironmentVariableA("QT_FORCE_STDERR_LOGGING", "1");
        Probe probe(program, folder);
        probe_ = &probe;
        try {
            session();
        } catch (...) {
            probe.end();
            putPointerBack();
            throw;
        }
        probe.end(window_);
        putPointerBack();
        summary();
        return 0;
    }

private:
    // The pointer back where it was, as the window system has it: under Wine the X server
    // refuses a warp while another client holds the pointer, and Wine keeps its own record of
    // the position regardless (seen in 13 of 152 runs on a busy machine, right after the probe
    // ended: the pointer left on the button). So each try moves it off and back, which makes
    // Wine warp again, and reads it back only after Wine's record has gone stale (100 ms), when
    // it asks the X server.
    void putPointerBack()
    {
        POINT now = {};
        for (int tries = 0; tries < 10; ++tries) {
            SetCursorPos(pointer_.x + 1, pointer_.y);
            SetCursorPos(pointer_.x, pointer_.y);
            Sleep(200);
            if (GetCursorPos(&now) && now.x == pointer_.x && now.y == pointer_.y) {
                if (tries)
                    say(format("note: the pointer went back at try %d", tries + 1));
                return;
            }
        }
        say(format("note: the pointer could not be put back at %ld,%ld; it is at %ld,%ld", pointer_.x, pointer_.y,
                   now.x, now.y));
    }

    void alive(const char *while_)
    {
        if (!probe_->running())
            fail(Exited, "the program ended (status " + std::to_string(probe_->status()) + ") " + while_);
    }

    void session()
    {
        HWND found = nullptr;
        const bool shown = waitUntil([&] {
            if (!probe_->running())
                return true;
            for (HWND w : windowsOf(probe_->pid())) {
                if (title(w) == L"Kelvarostimbrel")
                    found = w;
            }
            return found != nullptr;
        }, options_.timeout);
        alive("before it showed its window");
        if (!shown)
            fail(NoWindow, "no window: the program showed none within " + std::to_string(options_.timeout / 1000) + " s");
        window_ = found;
        settled(window_, 3000);
        awareness_ = awarenessOf(window_, probe_->process());
        system_ = systemDpi();
        all_ = monitors();
        if (all_.empty())
            fail(NoWindow, "Windows names no monitor");
        const int first = std::max(0, monitorIndex(all_, MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST)));
        say(format("probe: %s DPI aware, system DPI %d; Qt %s; %zu monitor(s):", placement::awarenessName(awareness_),
                   system_, qtScales(generation_) ? "scales by DPI" : "does not scale", all_.size()));
        for (size_t i = 0; i < all_.size(); ++i)
            say(format("  monitor %zu: %s at %d dpi%s", i + 1, rectText(all_[i].rect).c_str(), all_[i].dpi,
                       all_[i].primary ? ", primary" : ""));

        open(first);
        open(first);
        for (size_t i = 0; i < all_.size(); ++i) {
            if (int(i) != first && moveTo(int(i)))
                open(int(i));
        }
        if (all_.size() > 1 && moveTo(first))
            open(first);
    }

    bool moveTo(int monitor)
    {
        const RECT &m = all_[monitor].rect;
        SetWindowPos(window_, nullptr, m.left + 100, m.top + 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        const RECT at = settled(window_, 3000);
        alive("after its window was moved");
        if (monitorIndex(all_, MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST)) != monitor) {
            say(format("monitor %d: the window did not go there (it is at %s); no opening there", monitor + 1,
                       rectText(at).c_str()));
            return false;
        }
        return true;
    }

    // What a click at a point meets: the window there, whose it is, and whether it is in front.
    std::string whatIsAt(POINT at)
    {
        HWND w = WindowFromPoint(at);
        if (!w)
            return "met no window";
        HWND top = GetAncestor(w, GA_ROOT);
        DWORD pid = 0;
        GetWindowThreadProcessId(top, &pid);
        const char *whose = top == window_                 ? "the probe's window"
                            : pid == probe_->pid()         ? "another window of the probe's"
                            : pid == GetCurrentProcessId() ? "a window of the checker's"
                                                           : "a window of another program";
        std::string text = std::string("met ") + whose + " \"" + narrow(title(top)) + "\"";
        if (top != window_) {
            const RECT r = windowRect(window_);
            text += " (the probe's window is at " + rectText(r) + ")";
        }
        if (GetForegroundWindow() != window_)
            text += ", the probe's window not in front";
        return text;
    }

    HWND newPopup(const std::vector<HWND> &before)
    {
        for (HWND w : windowsOf(probe_->pid())) {
            if (w != window_ && std::find(before.begin(), before.end(), w) == before.end())
                return w;
        }
        return nullptr;
    }

    void open(int onMonitor)
    {
        const int k = ++tally_.openings;
        const std::vector<HWND> before = windowsOf(probe_->pid());
        const size_t recordsBefore = probe_->lines().countNow("widget_2:");
        HWND popup = nullptr;
        // One more real click where the first opened no menu, as the harness's driver does: Qt 5.3
        // loses one that comes while the button still ends its last menu, and on a busy machine a
        // click may come before the window is where Windows says. What each met is said.
        std::string met[2];
        int attempts = 0;
        for (; attempts < 2 && !popup; ++attempts) {
            const POINT at = buttonPoint(window_);
            const size_t records = probe_->lines().countNow("widget_2:");
            click(at);
            waitUntil([&] { return !probe_->running() || (popup = newPopup(before)) != nullptr; },
                      std::max<DWORD>(2000, options_.timeout / 4));
            alive("while its menu was opened");
            if (!popup)
                met[attempts] = format("at %ld,%ld ", at.x, at.y) + whatIsAt(at)
                                + (probe_->lines().countNow("widget_2:") > records
                                       ? ", and the probe wrote records for a menu it did not show"
                                       : ", and the probe wrote no records");
        }
        if (!popup)
            fail(NoMenu, format("no menu: two real clicks at opening %d opened none: the first ", k) + met[0]
                             + "; the second " + met[1]);
        if (attempts > 1) {
            say(format("reclicked %d: the first real click ", k) + met[0] + "; one more opened the menu");
            tally_.reclicked += (tally_.reclicked.empty() ? "" : ", ") + std::to_string(k);
        }
        const RECT shown = settled(popup, 2000);
        // A lost click may have written records of its own, before this opening's.
        if (!probe_->lines().waitFor("widget_2:", recordsBefore + attempts, 2000)
            && !probe_->lines().waitFor("widget_2:", recordsBefore + 1, 0))
            fail(TimedOut, "opening " + std::to_string(k) + ": no records within 2 s of the menu");
        // The records of this opening: the last set, a lost click's included before it.
        const std::vector<std::string> lines = probe_->lines().all();
        const size_t n = probe_->lines().countNow("widget_2:");
        long r2[4], r3[2];
        if (!record(lines, "widget_1:", n, r2, 4) || !record(lines, "widget_2:", n, r3, 2))
            fail(TimedOut, "opening " + std::to_string(k) + ": the records cannot be read");
        const int on = std::max(0, monitorIndex(all_, MonitorFromRect(&shown, MONITOR_DEFAULTTONEAREST)));
        const Monitor &m = all_[on];

        placement::Opening o;
        o.virtualizes = !wine_;
        o.awareness = awareness_;
        o.qtScales = qtScales(generation_);
        o.generation = generation_;
        o.systemDpi = system_;
        o.monitor = {m.rect.left, m.rect.top, m.rect.right - m.rect.left, m.rect.bottom - m.rect.top};
        o.dpi = m.dpi;
        o.shown = {shown.left, shown.top, shown.right - shown.left, shown.bottom - shown.top};
        o.left = r2[0], o.top = r2[1], o.right = r2[2], o.bottom = r2[3];
        o.x3 = r3[0], o.y3 = r3[1];
        const std::string verdict = placement::verdict(o);
        say(format("opening %d: monitor %d (%d dpi), menu shown at %s; record 2 %ld / %ld - %ld / %ld, "
                   "record 3 %ld / %ld: %s", k, on + 1, m.dpi, rectText(shown).c_str(), r2[0], r2[1], r2[2],
                   r2[3], r3[0], r3[1], verdict.c_str()));
        RECT frame;
        if (dwmBounds(popup, &frame) && !same(frame, shown))
            say("  note: DWM's frame bounds of the menu are " + rectText(frame));
        if (on != onMonitor)
            say(format("  note: the menu opened on monitor %d, not on the window's monitor %d", on + 1, onMonitor + 1));
        if (verdict == "agree")
            ++tally_.agreeing;
        else
            tally_.disagreeing += (tally_.disagreeing.empty() ? "" : ", ") + std::to_string(k);

        // The menu stays a moment, for a tester to see it.
        Sleep(300);
        pressEscape();
        if (!waitUntil([&] { return !IsWindowVisible(popup) || !probe_->running(); }, options_.timeout)) {
            fail(TimedOut, "opening " + std::to_string(k) + ": Escape did not close the menu");
        }
        alive("while its menu was closed");
        // Qt ends the menu's own event loop after the popup is hidden.
        Sleep(150);
    }

    void summary()
    {
        std::string line = format("summary: %d openings, %d agree", tally_.openings, tally_.agreeing);
        if (!tally_.reclicked.empty())
            line += ", reclicked at opening " + tally_.reclicked;
        if (!tally_.disagreeing.empty())
            line += ", disagree at opening " + tally_.disagreeing;
        say(line + format("; %s: records and menu %s", tally_.disagreeing.empty() ? "agree" : "disagree",
                          tally_.disagreeing.empty() ? "agree at every opening" : "differ"));
    }

    Options options_;
    Probe *probe_ = nullptr;
    HWND window_ = nullptr;
    POINT pointer_ = {};
    int generation_ = 0;
    bool wine_ = false;
    placement::Awareness awareness_ = placement::Awareness::Unaware;
    int system_ = 96;
    std::vector<Monitor> all_;
    Tally tally_;
};

} // namespace

namespace {

void sayError(const std::string &message)
{
    writeLine(STD_ERROR_HANDLE, "KelvarostimbrelCheck: error: " + message);
}

} // namespace

namespace {

// Started from Explorer, the checker is the only process on a console of its own, which closes
// as it ends, its lines with it. Asked at the start: the probe shares the console later. Under
// Wine a program started from a Unix terminal is alone on a console too, but one whose window
// is hidden and whose terminal stays.
bool aloneOnConsole()
{
    DWORD pids[2], mode;
    if (GetConsoleProcessList(pids, 2) != 1 || !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        return false;
    return !underWine() || IsWindowVisible(GetConsoleWindow());
}

// Until Enter, on the console's own input: what was typed during the run is dropped first.
void waitForEnter()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    say("Press Enter to close this window.");
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    DWORD n;
    while (ReadConsoleInputW(input, &record, 1, &n) && n) {
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown
            && record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
            return;
    }
}

// A crash still ends with its error line; the job object ends the probe as the process goes.
LONG WINAPI crashed(EXCEPTION_POINTERS *e)
{
    sayError(format("internal: the checker crashed (exception 0x%08lx at %p)", e->ExceptionRecord->ExceptionCode,
                    e->ExceptionRecord->ExceptionAddress));
    return EXCEPTION_EXECUTE_HANDLER;
}

int check(int argc, wchar_t **argv)
{
    try {
        Options options = parseOptions(argc, argv);
        if (options.help) {
            say(usage);
            return 0;
        }
        return Check(options).run();
    } catch (const Failure &f) {
        sayError(f.message);
        return f.status;
    } catch (const std::exception &e) {
        sayError(std::string("internal: ") + e.what());
        return Internal;
    }
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    SetUnhandledExceptionFilter(crashed);
    const bool alone = aloneOnConsole();
    const int status = check(argc, argv);
    if (alone)
        waitForEnter();
    return status;
}
