#include "platform.hpp"

#define WIN32_LEAN_AND_MEAN
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

namespace {

// A function of a DLL that every Windows loads, looked up where the program
// runs, so that it imports only what Windows XP has; nullptr where that
// Windows lacks it.
template <class Function> Function look_up(const char *dll, const char *name)
{
    const HMODULE module = GetModuleHandleA(dll);
    const FARPROC found = module != nullptr ? GetProcAddress(module, name) : nullptr;
    // Through a function type without parameters, which GCC lets any
    // function pointer become.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

using InfoByHandle = BOOL(WINAPI *)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// GetFileInformationByHandleEx, which Windows before Vista lacks: looked up
// once, as the program starts. Not in a function's static, whose guard
// would pull in the threads library.
const InfoByHandle info_by_handle =
    look_up<InfoByHandle>("kernel32.dll", "GetFileInformationByHandleEx");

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
    // A file system without such ids gives 0 for every file.
    if (halves[0] == 0 && halves[1] == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    id = {info.VolumeSerialNumber, halves[0], halves[1], false};
    return true;
}

bool by_file_index(HANDLE file, FileId &id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return false;
    id = {info.dwVolumeSerialNumber,
          std::uint64_t{info.nFileIndexHigh} << 32 | std::uint64_t{info.nFileIndexLow}, 0, true};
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

// By the file id, where Windows and the file system that answers have one;
// else by the file index. same_file compares the two kinds too.
bool id_of(HANDLE file, FileId &id)
{
    return by_file_id(file, id) || (lacks_file_id(GetLastError()) && by_file_index(file, id));
}

// Marks the file open as file, which was opened with the right to delete
// it, to be deleted as its last handle closes. NtSetInformationFile is the
// one call that does that from Windows XP on.
// False where that fails.
bool delete_on_close(HANDLE file)
{
    using SetInformation = LONG(WINAPI *)(HANDLE, IO_STATUS_BLOCK *, void *, ULONG, int);
    const auto set_information = look_up<SetInformation>("ntdll.dll", "NtSetInformationFile");
    if (set_information == nullptr)
        return false;
    // The one member of FILE_DISPOSITION_INFORMATION.
    BOOLEAN delete_file = TRUE;
    IO_STATUS_BLOCK status;
    // An NTSTATUS below zero is an error.
    return set_information(file, &status, &delete_file, sizeof delete_file,
                           FileDispositionInformation) >= 0;
}

// Whether the file open as file holds no byte.
bool is_empty(HANDLE file)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(file, &size) && size.QuadPart == 0;
}

// Deletes the file that name leads to, if it is still the file made, whose
// identity is made. The handle asks for the right to delete, and shares no
// deletion, so nobody can rename another file over the name while it is
// open.
void delete_if_still(const char *name, const FileId &made)
{
    const HANDLE file =
        CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FileId now;
    if (id_of(file, now) && same_file(now, made))
        (void)delete_on_close(file);
    CloseHandle(file);
}

// Removes the file that an open made by name, held open as file, and
// closes the handle through close. A handle that may delete the file
// deletes it as it closes; while it is open, nobody can rename another file
// over its name, as it shares no deletion. Where it may not, or that
// fails, the handle is closed first, and the file deleted through a new
// handle, if the name still leads to it. A file that cannot be identified
// stays.
template <class Close> void remove_made(HANDLE file, const char *name, bool deletable, Close close)
{
    FileId held;
    const bool reopen = !(deletable && delete_on_close(file)) && id_of(file, held);
    close();
    if (reopen)
        delete_if_still(name, held);
}

// The type of the file open as file. GetFileType answers FILE_TYPE_UNKNOWN
// both for a file of no known type and where it fails; only then does it
// set an error. False where it fails.
bool type_of(HANDLE file, DWORD &type)
{
    SetLastError(NO_ERROR);
    type = GetFileType(file);
    return type != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// The handle of descriptor fd, or INVALID_HANDLE_VALUE. A stream without a
// descriptor has a negative number, on which the runtime's handle lookup
// would end the program.
HANDLE handle_of(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Only a disk file can be identified: a pipe or a device is no file.
Lookup identify_handle(HANDLE file, FileId &id)
{
    DWORD type;
    if (!type_of(file, type))
        return Lookup::failed;
    if (type != FILE_TYPE_DISK)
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

int descriptor_of(std::FILE *stream)
{
    return _fileno(stream);
}

// A standard stream that is not open has no descriptor, or one without a
// handle: it writes to no file.
Lookup identify_stream(std::FILE *stream, FileId &id)
{
    const HANDLE file = handle_of(_fileno(stream));
    return file == INVALID_HANDLE_VALUE ? Lookup::missing : identify_handle(file, id);
}

// A descriptor that the program opened has a handle: where the runtime
// gives none, the file cannot be told.
Lookup identify_descriptor(int fd, FileId &id)
{
    const HANDLE file = handle_of(fd);
    return file == INVALID_HANDLE_VALUE ? Lookup::failed : identify_handle(file, id);
}

Output open_output(const char *name)
{
    Output opened{-1, false, false, {}};
    const std::size_t length = std::strlen(name);
    if (length >= sizeof opened.path)
        return opened;
    std::memcpy(opened.path, name, length + 1);
    // Shared as the runtime's fopen shares it. Reading its attributes lets
    // the handle be identified. Only a file that CREATE_NEW makes may be
    // deleted through the handle: a program that holds an existing image
    // open, as fopen shares it, shares writing but not deletion. Under
    // Wine, CREATE_NEW refuses a link of the host that leads to no file,
    // and OPEN_ALWAYS makes the file at its end but says that it existed:
    // a file that the name did not lead to a moment before, and that is
    // empty now, holds nobody's data, and counts as made. Where OPEN_ALWAYS
    // says that it made the file, it made it.
    constexpr DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileA(name, access | DELETE, sharing, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    opened.deletes = file != INVALID_HANDLE_VALUE;
    opened.made = opened.deletes;
    if (!opened.deletes) {
        // Where the name cannot be looked up, nothing would tell whether
        // the open made the file: it is not opened.
        FileId before;
        const Lookup lookup = identify(name, before);
        if (lookup == Lookup::failed)
            return opened;
        const bool missing = lookup == Lookup::missing;
        file = CreateFileA(name, access, sharing, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        opened.made = file != INVALID_HANDLE_VALUE &&
                      (GetLastError() != ERROR_ALREADY_EXISTS || (missing && is_empty(file)));
    }
    if (file == INVALID_HANDLE_VALUE)
        return opened;
    // From here on, the descriptor owns the handle: only _close or fclose
    // may close it.
    opened.fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (opened.fd >= 0)
        return opened;
    if (opened.made)
        remove_made(file, opened.path, opened.deletes, [file] {
            CloseHandle(file);
        });
    else
        CloseHandle(file);
    opened.made = false;
    return opened;
}

void discard(const Output &output)
{
    const HANDLE file = handle_of(output.fd);
    if (output.made && file != INVALID_HANDLE_VALUE)
        remove_made(file, output.path, output.deletes, [&output] {
            (void)_close(output.fd);
        });
    else
        (void)_close(output.fd);
}

// A reparse point is a link only where its tag says so: the placeholder of
// a file kept in the cloud, for one, is a reparse point too.
bool is_link(const char *name)
{
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(name, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

std::FILE *empty_for_writing(int fd)
{
    const HANDLE file = handle_of(fd);
    DWORD type;
    if (type_of(file, type) && (type != FILE_TYPE_DISK || SetEndOfFile(file)))
        return _fdopen(fd, "wb");
    return nullptr;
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
// for a double-click. Whether the window is visible says nothing: a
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
