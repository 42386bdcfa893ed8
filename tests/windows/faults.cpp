// Linked into romcutter_faults alone, a test build of the program: every
// function of Windows and of the C runtime that can fail, called through a
// wrapper that counts its calls from main on and fails the one that
// ROMCUTTER_FAULT names, as "NAME N", the Nth call of NAME. Where
// ROMCUTTER_CALLS names a file, the calls made from main on are written
// there, one a line, as main returns: the name, then "stdout", "stderr" or
// "output" for a call on a stream that writes, and "!" where it failed. A
// line "=" follows, then what the program tried to write to standard
// output. A function looked up with GetProcAddress is handed out wrapped
// too; one that this file cannot fail is written as "?NAME".
//
// The linker's --wrap, given by tests/CMakeLists.txt for each API and CRT
// line below, turns each reference to a function into one to its wrapper:
// __wrap___imp_NAME, a pointer to it, stands in for the import's own
// pointer, and __wrap_NAME for a call through the import library's stub.

#define WIN32_LEAN_AND_MEAN
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>
#include <winternl.h>

// The names that --wrap takes, and the prefix of every symbol: on i686, a
// symbol is the C name after an underscore, which --wrap leaves out, and
// a __stdcall function's name carries the bytes of its arguments.
#ifdef _WIN64
#define SYMBOL(name) name
#define API_NAME(name, bytes) #name
#define CRT_NAME(name) #name
#define IMPORT "__imp_"
#else
#define SYMBOL(name) "_" name
#define API_NAME(name, bytes) #name "@" #bytes
#define CRT_NAME(name) #name
#define IMPORT "_imp__"
#endif

namespace {

bool counting = false;
// Set while a wrapper runs the real function, whose own calls through
// another wrapper, such as a stub's through the import's pointer, are the
// same call.
bool inside = false;
char fault_name[64];
unsigned long fault_at = 0;

// As large as a run's calls need, and more: too much for the stack.
char calls[1 << 18];
std::size_t calls_length = 0;
char told[1 << 16];
std::size_t told_length = 0;

struct Count {
    const char *name;
    unsigned long calls;
};
Count counts[64];

void note(char *to, std::size_t size, std::size_t &length, const char *text, std::size_t n)
{
    if (n > size - length)
        n = size - length;
    std::memcpy(to + length, text, n);
    length += n;
}

void note_call(const char *text)
{
    note(calls, sizeof calls, calls_length, text, std::strlen(text));
}

const char *stream_kind(std::FILE *stream)
{
    if (stream == stdout)
        return " stdout";
    if (stream == stderr)
        return " stderr";
    if (stream != nullptr && (stream->_flag & _IOWRT) != 0)
        return " output";
    return "";
}

// Counts a call of name on stream, if any, and says whether it is the one
// to fail.
bool fails(const char *name, std::FILE *stream = nullptr)
{
    if (!counting || inside)
        return false;
    Count *count = counts;
    while (count->name != nullptr && std::strcmp(count->name, name) != 0)
        ++count;
    // The last entry stays empty: more names than that are a fault of
    // this file.
    if (count == counts + sizeof counts / sizeof counts[0] - 1)
        std::abort();
    count->name = name;
    ++count->calls;
    const bool fail = count->calls == fault_at && std::strcmp(name, fault_name) == 0;
    note_call(name);
    note_call(stream_kind(stream));
    note_call(fail ? " !\n" : "\n");
    return fail;
}

// What the program tries to write to standard output, failed or not.
void tell(std::FILE *stream, const char *text, std::size_t n)
{
    if (counting && !inside && stream == stdout)
        note(told, sizeof told, told_length, text, n);
}

template <class T> T api_fails(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

template <class T> T crt_fails(int error, T result)
{
    errno = error;
    return result;
}

// A stream's error stays set, as after a write or read that failed.
template <class T> T stream_fails(std::FILE *stream, T result)
{
    stream->_flag |= _IOERR;
    return crt_fails(stream == stdin ? EIO : ENOSPC, result);
}

// Runs the real function as one call, not counted again.
template <class Call> auto real(Call call)
{
    const bool was = inside;
    inside = true;
    auto result = call();
    inside = was;
    return result;
}

} // namespace

// Makes wrap_NAME stand in for the function: for the import library's
// stub, and, through pointer_NAME, for the import's own pointer, which
// real_NAME still reaches.
#define STAND_IN(convention, symbol, type, name, params)                                           \
    extern "C" type(convention *real_##name) params __asm__(SYMBOL("__real_" IMPORT symbol));      \
    extern "C" type convention wrap_##name params __asm__(SYMBOL("__wrap_" symbol));               \
    extern "C" type(convention *pointer_##name) params __asm__(SYMBOL("__wrap_" IMPORT symbol));   \
    type(convention *pointer_##name) params = wrap_##name;

// A function of Windows, with the bytes of its arguments, and one of the C
// runtime. tests/CMakeLists.txt wraps the names of these lines.
#define API(type, name, bytes, params) STAND_IN(WINAPI, API_NAME(name, bytes), type, name, params)
#define CRT(type, name, params) STAND_IN(__cdecl, CRT_NAME(name), type, name, params)

API(HANDLE, CreateFileA, 28, (LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE))
HANDLE WINAPI wrap_CreateFileA(LPCSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e,
                               DWORD f, HANDLE g)
{
    if (fails("CreateFileA"))
        return api_fails(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    return real([&] {
        return real_CreateFileA(a, b, c, d, e, f, g);
    });
}

// A handle is closed even where closing it fails.
API(BOOL, CloseHandle, 4, (HANDLE))
BOOL WINAPI wrap_CloseHandle(HANDLE a)
{
    const bool fail = fails("CloseHandle");
    const BOOL closed = real([&] {
        return real_CloseHandle(a);
    });
    return fail ? api_fails(ERROR_ACCESS_DENIED, FALSE) : closed;
}

API(HANDLE, FindFirstFileA, 8, (LPCSTR, LPWIN32_FIND_DATAA))
HANDLE WINAPI wrap_FindFirstFileA(LPCSTR a, LPWIN32_FIND_DATAA b)
{
    if (fails("FindFirstFileA"))
        return api_fails(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    return real([&] {
        return real_FindFirstFileA(a, b);
    });
}

API(BOOL, FindClose, 4, (HANDLE))
BOOL WINAPI wrap_FindClose(HANDLE a)
{
    const bool fail = fails("FindClose");
    const BOOL closed = real([&] {
        return real_FindClose(a);
    });
    return fail ? api_fails(ERROR_INVALID_HANDLE, FALSE) : closed;
}

API(BOOL, GetConsoleMode, 8, (HANDLE, LPDWORD))
BOOL WINAPI wrap_GetConsoleMode(HANDLE a, LPDWORD b)
{
    if (fails("GetConsoleMode"))
        return api_fails(ERROR_ACCESS_DENIED, FALSE);
    return real([&] {
        return real_GetConsoleMode(a, b);
    });
}

API(DWORD, GetConsoleProcessList, 8, (LPDWORD, DWORD))
DWORD WINAPI wrap_GetConsoleProcessList(LPDWORD a, DWORD b)
{
    if (fails("GetConsoleProcessList"))
        return api_fails(ERROR_ACCESS_DENIED, DWORD{0});
    return real([&] {
        return real_GetConsoleProcessList(a, b);
    });
}

API(HWND, GetConsoleWindow, 0, (void))
HWND WINAPI wrap_GetConsoleWindow(void)
{
    if (fails("GetConsoleWindow"))
        return api_fails(ERROR_ACCESS_DENIED, HWND{nullptr});
    return real([&] {
        return real_GetConsoleWindow();
    });
}

API(BOOL, GetFileInformationByHandle, 8, (HANDLE, LPBY_HANDLE_FILE_INFORMATION))
BOOL WINAPI wrap_GetFileInformationByHandle(HANDLE a, LPBY_HANDLE_FILE_INFORMATION b)
{
    if (fails("GetFileInformationByHandle"))
        return api_fails(ERROR_ACCESS_DENIED, FALSE);
    return real([&] {
        return real_GetFileInformationByHandle(a, b);
    });
}

API(BOOL, GetFileSizeEx, 8, (HANDLE, PLARGE_INTEGER))
BOOL WINAPI wrap_GetFileSizeEx(HANDLE a, PLARGE_INTEGER b)
{
    if (fails("GetFileSizeEx"))
        return api_fails(ERROR_ACCESS_DENIED, FALSE);
    return real([&] {
        return real_GetFileSizeEx(a, b);
    });
}

API(DWORD, GetFileType, 4, (HANDLE))
DWORD WINAPI wrap_GetFileType(HANDLE a)
{
    if (fails("GetFileType"))
        return api_fails(ERROR_ACCESS_DENIED, DWORD{FILE_TYPE_UNKNOWN});
    return real([&] {
        return real_GetFileType(a);
    });
}

API(HMODULE, GetModuleHandleA, 4, (LPCSTR))
HMODULE WINAPI wrap_GetModuleHandleA(LPCSTR a)
{
    if (fails("GetModuleHandleA"))
        return api_fails(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
    return real([&] {
        return real_GetModuleHandleA(a);
    });
}

API(HMODULE, GetModuleHandleW, 4, (LPCWSTR))
HMODULE WINAPI wrap_GetModuleHandleW(LPCWSTR a)
{
    if (fails("GetModuleHandleW"))
        return api_fails(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
    return real([&] {
        return real_GetModuleHandleW(a);
    });
}

API(HMODULE, LoadLibraryA, 4, (LPCSTR))
HMODULE WINAPI wrap_LoadLibraryA(LPCSTR a)
{
    if (fails("LoadLibraryA"))
        return api_fails(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
    return real([&] {
        return real_LoadLibraryA(a);
    });
}

API(BOOL, FreeLibrary, 4, (HMODULE))
BOOL WINAPI wrap_FreeLibrary(HMODULE a)
{
    if (fails("FreeLibrary"))
        return api_fails(ERROR_INVALID_HANDLE, FALSE);
    return real([&] {
        return real_FreeLibrary(a);
    });
}

API(HANDLE, GetStdHandle, 4, (DWORD))
HANDLE WINAPI wrap_GetStdHandle(DWORD a)
{
    if (fails("GetStdHandle"))
        return api_fails(ERROR_INVALID_HANDLE, INVALID_HANDLE_VALUE);
    return real([&] {
        return real_GetStdHandle(a);
    });
}

API(BOOL, SetEndOfFile, 4, (HANDLE))
BOOL WINAPI wrap_SetEndOfFile(HANDLE a)
{
    if (fails("SetEndOfFile"))
        return api_fails(ERROR_DISK_FULL, FALSE);
    return real([&] {
        return real_SetEndOfFile(a);
    });
}

API(int, MultiByteToWideChar, 24, (UINT, DWORD, LPCCH, int, LPWSTR, int))
int WINAPI wrap_MultiByteToWideChar(UINT a, DWORD b, LPCCH c, int d, LPWSTR e, int f)
{
    if (fails("MultiByteToWideChar"))
        return api_fails(ERROR_NO_UNICODE_TRANSLATION, 0);
    return real([&] {
        return real_MultiByteToWideChar(a, b, c, d, e, f);
    });
}

API(int, WideCharToMultiByte, 32, (UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL))
int WINAPI wrap_WideCharToMultiByte(UINT a, DWORD b, LPCWCH c, int d, LPSTR e, int f, LPCCH g,
                                    LPBOOL h)
{
    if (fails("WideCharToMultiByte"))
        return api_fails(ERROR_NO_UNICODE_TRANSLATION, 0);
    return real([&] {
        return real_WideCharToMultiByte(a, b, c, d, e, f, g, h);
    });
}

API(LPVOID, TlsGetValue, 4, (DWORD))
LPVOID WINAPI wrap_TlsGetValue(DWORD a)
{
    if (fails("TlsGetValue"))
        return api_fails(ERROR_INVALID_PARAMETER, LPVOID{nullptr});
    return real([&] {
        return real_TlsGetValue(a);
    });
}

API(BOOL, VirtualProtect, 16, (LPVOID, SIZE_T, DWORD, PDWORD))
BOOL WINAPI wrap_VirtualProtect(LPVOID a, SIZE_T b, DWORD c, PDWORD d)
{
    if (fails("VirtualProtect"))
        return api_fails(ERROR_INVALID_ADDRESS, FALSE);
    return real([&] {
        return real_VirtualProtect(a, b, c, d);
    });
}

API(SIZE_T, VirtualQuery, 12, (LPCVOID, PMEMORY_BASIC_INFORMATION, SIZE_T))
SIZE_T WINAPI wrap_VirtualQuery(LPCVOID a, PMEMORY_BASIC_INFORMATION b, SIZE_T c)
{
    if (fails("VirtualQuery"))
        return api_fails(ERROR_INVALID_PARAMETER, SIZE_T{0});
    return real([&] {
        return real_VirtualQuery(a, b, c);
    });
}

// Functions looked up as the program runs, handed out wrapped.
namespace {

using InfoByHandle = BOOL(WINAPI *)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
InfoByHandle real_info_by_handle;

BOOL WINAPI info_by_handle(HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d)
{
    if (fails("GetFileInformationByHandleEx"))
        return api_fails(ERROR_ACCESS_DENIED, FALSE);
    return real([&] {
        return real_info_by_handle(a, b, c, d);
    });
}

using SetInformation = LONG(WINAPI *)(HANDLE, IO_STATUS_BLOCK *, void *, ULONG, int);
SetInformation real_set_information;

LONG WINAPI set_information(HANDLE a, IO_STATUS_BLOCK *b, void *c, ULONG d, int e)
{
    // STATUS_ACCESS_DENIED
    if (fails("NtSetInformationFile"))
        return static_cast<LONG>(0xC0000022);
    return real([&] {
        return real_set_information(a, b, c, d, e);
    });
}

template <class Function> FARPROC as_found(Function function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

template <class Function> Function as(FARPROC found)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

} // namespace

API(FARPROC, GetProcAddress, 8, (HMODULE, LPCSTR))
FARPROC WINAPI wrap_GetProcAddress(HMODULE a, LPCSTR name)
{
    if (fails("GetProcAddress"))
        return api_fails(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
    const FARPROC found = real([&] {
        return real_GetProcAddress(a, name);
    });
    if (found == nullptr || inside)
        return found;
    // A name whose pointer is below 64 KiB is an ordinal.
    if (reinterpret_cast<ULONG_PTR>(name) >> 16 == 0) {
        note_call("?ordinal\n");
        return found;
    }
    if (std::strcmp(name, "GetFileInformationByHandleEx") == 0) {
        real_info_by_handle = as<InfoByHandle>(found);
        return as_found(info_by_handle);
    }
    if (std::strcmp(name, "NtSetInformationFile") == 0) {
        real_set_information = as<SetInformation>(found);
        return as_found(set_information);
    }
    note_call("?");
    note_call(name);
    note_call("\n");
    return found;
}

CRT(int, _close, (int))
int __cdecl wrap__close(int a)
{
    const bool fail = fails("_close");
    const int closed = real([&] {
        return real__close(a);
    });
    return fail ? crt_fails(EIO, -1) : closed;
}

CRT(FILE *, _fdopen, (int, const char *))
FILE *__cdecl wrap__fdopen(int a, const char *b)
{
    if (fails("_fdopen"))
        return crt_fails(EMFILE, static_cast<FILE *>(nullptr));
    return real([&] {
        return real__fdopen(a, b);
    });
}

CRT(int, _filbuf, (FILE *))
int __cdecl wrap__filbuf(FILE *a)
{
    if (fails("_filbuf", a))
        return stream_fails(a, EOF);
    return real([&] {
        return real__filbuf(a);
    });
}

CRT(int, _flsbuf, (int, FILE *))
int __cdecl wrap__flsbuf(int a, FILE *b)
{
    const char c = static_cast<char>(a);
    tell(b, &c, 1);
    if (fails("_flsbuf", b))
        return stream_fails(b, EOF);
    return real([&] {
        return real__flsbuf(a, b);
    });
}

CRT(intptr_t, _get_osfhandle, (int))
intptr_t __cdecl wrap__get_osfhandle(int a)
{
    if (fails("_get_osfhandle"))
        return crt_fails(EBADF, intptr_t{-1});
    return real([&] {
        return real__get_osfhandle(a);
    });
}

CRT(int, _open_osfhandle, (intptr_t, int))
int __cdecl wrap__open_osfhandle(intptr_t a, int b)
{
    if (fails("_open_osfhandle"))
        return crt_fails(EMFILE, -1);
    return real([&] {
        return real__open_osfhandle(a, b);
    });
}

CRT(void *, malloc, (size_t))
void *__cdecl wrap_malloc(size_t a)
{
    if (fails("malloc"))
        return crt_fails(ENOMEM, static_cast<void *>(nullptr));
    return real([&] {
        return real_malloc(a);
    });
}

CRT(void *, calloc, (size_t, size_t))
void *__cdecl wrap_calloc(size_t a, size_t b)
{
    if (fails("calloc"))
        return crt_fails(ENOMEM, static_cast<void *>(nullptr));
    return real([&] {
        return real_calloc(a, b);
    });
}

CRT(char *, setlocale, (int, const char *))
char *__cdecl wrap_setlocale(int a, const char *b)
{
    if (fails("setlocale"))
        return crt_fails(EINVAL, static_cast<char *>(nullptr));
    return real([&] {
        return real_setlocale(a, b);
    });
}

// A stream is closed even where closing it fails.
CRT(int, fclose, (FILE *))
int __cdecl wrap_fclose(FILE *a)
{
    const bool fail = fails("fclose", a);
    const int closed = real([&] {
        return real_fclose(a);
    });
    return fail ? crt_fails(ENOSPC, EOF) : closed;
}

CRT(int, fflush, (FILE *))
int __cdecl wrap_fflush(FILE *a)
{
    if (a != nullptr && fails("fflush", a))
        return stream_fails(a, EOF);
    return real([&] {
        return real_fflush(a);
    });
}

CRT(FILE *, fopen, (const char *, const char *))
FILE *__cdecl wrap_fopen(const char *a, const char *b)
{
    if (fails("fopen"))
        return crt_fails(EACCES, static_cast<FILE *>(nullptr));
    return real([&] {
        return real_fopen(a, b);
    });
}

CRT(int, fputc, (int, FILE *))
int __cdecl wrap_fputc(int a, FILE *b)
{
    const char c = static_cast<char>(a);
    tell(b, &c, 1);
    // A byte that the stream's buffer has room for is only stored there,
    // which cannot fail: only a call that finds it full or not yet made
    // writes, and counts.
    if (b->_cnt <= 0 && fails("fputc", b))
        return stream_fails(b, EOF);
    return real([&] {
        return real_fputc(a, b);
    });
}

CRT(size_t, fwrite, (const void *, size_t, size_t, FILE *))
size_t __cdecl wrap_fwrite(const void *a, size_t b, size_t c, FILE *d)
{
    tell(d, static_cast<const char *>(a), b * c);
    if (fails("fwrite", d))
        return stream_fails(d, size_t{0});
    return real([&] {
        return real_fwrite(a, b, c, d);
    });
}

CRT(int, getchar, (void))
int __cdecl wrap_getchar(void)
{
    if (fails("getchar", stdin))
        return stream_fails(stdin, EOF);
    return real([&] {
        return real_getchar();
    });
}

CRT(int, puts, (const char *))
int __cdecl wrap_puts(const char *a)
{
    tell(stdout, a, std::strlen(a));
    tell(stdout, "\n", 1);
    if (fails("puts", stdout))
        return stream_fails(stdout, EOF);
    return real([&] {
        return real_puts(a);
    });
}

CRT(int, vfprintf, (FILE *, const char *, va_list))
int __cdecl wrap_vfprintf(FILE *a, const char *b, va_list c)
{
    if (fails("vfprintf", a))
        return stream_fails(a, -1);
    return real([&] {
        return real_vfprintf(a, b, c);
    });
}

CRT(int, fprintf, (FILE *, const char *, ...))
int __cdecl wrap_fprintf(FILE *a, const char *b, ...)
{
    if (fails("fprintf", a))
        return stream_fails(a, -1);
    va_list arguments;
    va_start(arguments, b);
    const int written = real([&] {
        return real_vfprintf(a, b, arguments);
    });
    va_end(arguments);
    return written;
}

// Counts from main on, and writes down the calls as main returns.
extern "C" int real_main(int, char **, char **) __asm__(SYMBOL("__real_main"));
extern "C" int wrap_main(int argc, char **argv, char **env) __asm__(SYMBOL("__wrap_main"));
int wrap_main(int argc, char **argv, char **env)
{
    if (const char *fault = std::getenv("ROMCUTTER_FAULT")) {
        const char *space = std::strchr(fault, ' ');
        const std::size_t length = space != nullptr ? static_cast<std::size_t>(space - fault) : 0;
        if (length == 0 || length >= sizeof fault_name)
            std::abort();
        std::memcpy(fault_name, fault, length);
        fault_at = std::strtoul(space + 1, nullptr, 10);
    }
    counting = true;
    const int status = real_main(argc, argv, env);
    counting = false;
    if (const char *path = std::getenv("ROMCUTTER_CALLS")) {
        std::FILE *log = std::fopen(path, "wb");
        if (log == nullptr || std::fwrite(calls, 1, calls_length, log) != calls_length ||
            std::fwrite("=\n", 1, 2, log) != 2 ||
            std::fwrite(told, 1, told_length, log) != told_length || std::fclose(log) != 0)
            std::abort();
    }
    return status;
}
