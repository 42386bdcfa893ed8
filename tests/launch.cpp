// Starts a Windows console program with a console of its own, in one of
// the ways that launchers do, and tells what came of it:
//
//     launch WAY SECONDS PROGRAM
//
// WAY is one of those in the table below. A program that has not ended
// after SECONDS is taken to wait for Enter: the launcher then attaches to
// its console, prints "waiting" and the lines that the console shows, and
// types Enter. Otherwise it prints "ended". It exits with the program's exit
// status; with 124 where the program still runs 30 seconds after Enter, and
// 125 where it cannot start the program or answer it, saying why on
// standard error. Either way, the program does not outlive it.
//
// SECONDS must leave the program time to reach its prompt: once attached,
// the launcher is one more process of the program's console.
//
// Built for Windows only.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Way {
    const char *name = nullptr;
    DWORD creation = 0;
    DWORD flags = 0;
    WORD show = 0;
};

const Way ways[] = {
    // GUI front-ends, Python's subprocess and .NET with CreateNoWindow: a
    // console that has no window.
    {"no-window", CREATE_NO_WINDOW, 0, 0},
    // Start-Process -WindowStyle Hidden: a new console, started hidden.
    {"hidden", CREATE_NEW_CONSOLE, STARTF_USESHOWWINDOW, SW_HIDE},
    // A double-click in Explorer: a new console, shown.
    {"shown", CREATE_NEW_CONSOLE, 0, 0},
    // ShellExecute, which says by the flag how to show it.
    {"shown-normal", CREATE_NEW_CONSOLE, STARTF_USESHOWWINDOW, SW_SHOWNORMAL},
};

const int still_running = 124;
const int cannot_answer = 125;
const DWORD after_enter = 30000;

const Way *find_way(const char *name)
{
    for (const Way &way : ways) {
        if (std::strcmp(way.name, name) == 0)
            return &way;
    }
    return nullptr;
}

bool start(const Way &way, const char *program, PROCESS_INFORMATION &process)
{
    STARTUPINFOA info;
    std::memset(&info, 0, sizeof info);
    info.cb = sizeof info;
    info.dwFlags = way.flags;
    info.wShowWindow = way.show;
    std::string command = std::string("\"") + program + "\"";
    return CreateProcessA(program, &command[0], nullptr, nullptr, FALSE, way.creation, nullptr,
                          nullptr, &info, &process) != 0;
}

// Prints the lines of the screen buffer down to the cursor's, without the
// spaces that pad them.
bool print_screen(HANDLE screen)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return false;
    const auto width = static_cast<DWORD>(info.dwSize.X);
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        std::string line(width, ' ');
        DWORD got = 0;
        if (!ReadConsoleOutputCharacterA(screen, &line[0], width, COORD{0, y}, &got))
            return false;
        line.resize(got);
        line.erase(line.find_last_not_of(' ') + 1);
        std::printf("%s\n", line.c_str());
    }
    return true;
}

bool type_enter(HANDLE input)
{
    INPUT_RECORD keys[2];
    std::memset(keys, 0, sizeof keys);
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.uChar.AsciiChar = '\r';
    }
    DWORD written = 0;
    return WriteConsoleInputA(input, keys, 2, &written) && written == 2;
}

HANDLE open_console(const char *name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Attaches to the console of the program, prints what it shows and types
// Enter. Standard output stays where it was: the runtime holds its handle.
bool answer(DWORD id)
{
    (void)FreeConsole();
    if (!AttachConsole(id))
        return false;
    const HANDLE screen = open_console("CONOUT$");
    const HANDLE input = open_console("CONIN$");
    const bool done = screen != INVALID_HANDLE_VALUE && input != INVALID_HANDLE_VALUE &&
                      print_screen(screen) && type_enter(input);
    if (screen != INVALID_HANDLE_VALUE)
        CloseHandle(screen);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    return done;
}

int stop(HANDLE process, int status)
{
    (void)TerminateProcess(process, 1);
    (void)WaitForSingleObject(process, INFINITE);
    return status;
}

// Lets the program run for settle milliseconds, answers it if it is still
// running then, and returns the launcher's exit status.
int watch(const PROCESS_INFORMATION &process, DWORD settle)
{
    if (WaitForSingleObject(process.hProcess, settle) == WAIT_OBJECT_0) {
        std::printf("ended\n");
    } else {
        std::printf("waiting\n");
        if (!answer(process.dwProcessId)) {
            std::fprintf(stderr, "launch: cannot answer it: error %lu\n", GetLastError());
            return stop(process.hProcess, cannot_answer);
        }
        if (WaitForSingleObject(process.hProcess, after_enter) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "launch: still running after Enter\n");
            return stop(process.hProcess, still_running);
        }
    }
    DWORD code = 0;
    return GetExitCodeProcess(process.hProcess, &code) ? static_cast<int>(code) : cannot_answer;
}

} // namespace

int main(int argc, char **argv)
{
    const Way *way = argc == 4 ? find_way(argv[1]) : nullptr;
    if (way == nullptr) {
        std::fprintf(stderr, "usage: launch no-window|hidden|shown|shown-normal SECONDS PROGRAM\n");
        return cannot_answer;
    }
    PROCESS_INFORMATION process;
    if (!start(*way, argv[3], process)) {
        std::fprintf(stderr, "launch: cannot start %s: error %lu\n", argv[3], GetLastError());
        return cannot_answer;
    }
    const int status = watch(process, static_cast<DWORD>(std::atoi(argv[2])) * 1000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}
#endif
