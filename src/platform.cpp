#include "platform.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
WindowsIds windows_ids = WindowsIds::undecided;

namespace {

using InfoByHandle = BOOL(WINAPI *)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

InfoByHandle look_up_info_by_handle()
{
    const FARPROC found =
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx");
    // Through a function type without parameters, which GCC lets any
    // function pointer become.
    return reinterpret_cast<InfoByHandle>(reinterpret_cast<void (*)()>(found));
}

// GetFileInformationByHandleEx, which Windows before Vista lacks: looked up
// once, as the program starts, so that it still starts there. Not in a
// function's static, whose guard would pull in the threads library.
const InfoByHandle info_by_handle = look_up_info_by_handle();

bool by_file_id(HANDLE file, FileId &id)
{
    if (info_by_handle == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    FILE_ID_INFO info;
    if (!info_by_handle(file, FileIdInfo, &info, sizeof info))
        return false;
    std::uint64_t halves[2];
    std::memcpy(halves, info.FileId.Identifier, sizeof halves);
    id = {info.VolumeSerialNumber, halves[0], halves[1]};
    return true;
}

bool by_file_index(HANDLE file, FileId &id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    id = {info.dwVolumeSerialNumber,
          std::uint64_t{info.nFileIndexHigh} << 32 | std::uint64_t{info.nFileIndexLow}, 0};
    return true;
}

// Windows before 8 does not know the class (Vista and 7 have the function
// without it), nor do some file systems, such as older network shares:
// they fail with one of these.
bool lacks_file_id(DWORD error)
{
    return error == ERROR_PROC_NOT_FOUND || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_CALL_NOT_IMPLEMENTED;
}

bool id_of(HANDLE file, FileId &id)
{
    if (windows_ids != WindowsIds::file_index) {
        if (by_file_id(file, id)) {
            windows_ids = WindowsIds::file_id;
            return true;
        }
        // Once a file has been identified by its file id, a file that has
        // none cannot be compared with it.
        if (windows_ids == WindowsIds::file_id || !lacks_file_id(GetLastError()))
            return false;
        windows_ids = WindowsIds::file_index;
    }
    return by_file_index(file, id);
}

// Only a disk file can be identified: a pipe or a device is no file.
Lookup identify_handle(int fd, FileId &id)
{
    // A stream without a descriptor has a negative number, on which the
    // runtime's handle lookup would end the program.
    if (fd < 0)
        return Lookup::missing;
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK)
        return Lookup::missing;
    return id_of(file, id) ? Lookup::found : Lookup::failed;
}

} // namespace

Lookup identify(const char *name, FileId &id)
{
    // A handle that asks for no access neither blocks nor is blocked by
    // whoever else has the file open; the flag lets it open a folder too.
    const HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Lookup::missing
                                                                              : Lookup::failed;
    }
    const bool known = id_of(file, id);
    CloseHandle(file);
    return known ? Lookup::found : Lookup::failed;
}

Lookup identify_stream(std::FILE *stream, FileId &id)
{
    return identify_handle(_fileno(stream), id);
}

bool identify_descriptor(int fd, FileId &id)
{
    return identify_handle(fd, id) == Lookup::found;
}

int open_output(const char *name)
{
    // Shared as the runtime's fopen shares it. Reading its attributes lets
    // the handle be identified.
    const HANDLE file =
        CreateFileA(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    // From here on, the descriptor owns the handle: only _close or fclose
    // may close it.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        CloseHandle(file);
    return fd;
}

std::FILE *write_from_start(int fd)
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    std::FILE *stream = nullptr;
    if (GetFileType(file) != FILE_TYPE_DISK || SetEndOfFile(file))
        stream = _fdopen(fd, "wb");
    if (stream == nullptr)
        (void)_close(fd);
    return stream;
}

void close_descriptor(int fd)
{
    (void)_close(fd);
}

std::FILE *open_source(const char *name)
{
    return std::fopen(name, "rb");
}

// The runtime keeps the numbers of the standard streams for them, open or
// not.
bool hold_standard_descriptors()
{
    return true;
}

// A console that was made for this program alone lists no other process,
// such as the command prompt that started it; it closes when the program
// ends. Nobody sees it where it has no window (CREATE_NO_WINDOW), where the
// program was started hidden, or where standard input or output is
// redirected. wShowWindow is SW_HIDE, 0, also where the flag is unset, as
// for a double-click. Whether the window is visible cannot tell: a
// pseudo-console's window never is.
void keep_own_window_open()
{
    DWORD processes[2];
    DWORD mode;
    STARTUPINFOA start;
    GetStartupInfoA(&start);
    if (GetConsoleProcessList(processes, 2) != 1 || GetConsoleWindow() == nullptr ||
        ((start.dwFlags & STARTF_USESHOWWINDOW) != 0 && start.wShowWindow == SW_HIDE) ||
        !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) ||
        !GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        return;
    std::puts("Press Enter to close this window.");
    (void)std::fflush(stdout);
    for (int c = 0; c != EOF && c != '\n';)
        c = std::getchar();
}

#else
namespace {

FileId id_of(const struct stat &file)
{
    return {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino), 0};
}

// Emscripten's standard streams stand for the host's or the page's
// without saying which files they are: under Node.js, fstat fails on them.
// They are no file of the run.
#ifdef __EMSCRIPTEN__
const Lookup stream_not_told = Lookup::missing;
#else
const Lookup stream_not_told = Lookup::failed;
#endif

} // namespace

Lookup identify(const char *name, FileId &id)
{
    struct stat file;
    if (stat(name, &file) != 0)
        return errno == ENOENT ? Lookup::missing : Lookup::failed;
    id = id_of(file);
    return Lookup::found;
}

Lookup identify_stream(std::FILE *stream, FileId &id)
{
    struct stat file;
    if (fstat(fileno(stream), &file) != 0)
        return stream_not_told;
    if (!S_ISREG(file.st_mode))
        return Lookup::missing;
    id = id_of(file);
    return Lookup::found;
}

bool identify_descriptor(int fd, FileId &id)
{
    struct stat file;
    if (fstat(fd, &file) != 0)
        return false;
    id = id_of(file);
    return true;
}

int open_output(const char *name)
{
    return open(name, O_WRONLY | O_CREAT, 0666);
}

std::FILE *write_from_start(int fd)
{
    struct stat file;
    std::FILE *stream = nullptr;
    if (fstat(fd, &file) == 0 && (!S_ISREG(file.st_mode) || ftruncate(fd, 0) == 0))
        stream = fdopen(fd, "wb");
    if (stream == nullptr)
        (void)close(fd);
    return stream;
}

void close_descriptor(int fd)
{
    (void)close(fd);
}

std::FILE *open_source(const char *name)
{
    std::FILE *in = std::fopen(name, "rb");
    struct stat file;
    if (in != nullptr && fstat(fileno(in), &file) == 0 && S_ISDIR(file.st_mode)) {
        (void)std::fclose(in);
        return nullptr;
    }
    return in;
}

bool hold_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Open for the other direction: reading standard input or writing
        // standard output still fails, as it did while they were closed.
        const int null = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (null != fd) {
            if (null >= 0)
                (void)close(null);
            return false;
        }
    }
    return true;
}

void keep_own_window_open() {}
#endif
