#pragma once

// What the program asks of the system, the same on every platform: each
// platform has a source file of its own that gives it (platform_posix.cpp,
// platform_windows.cpp).

#include <climits>
#include <cstdint>
#include <cstdio>

// Each stream belongs to one call on one thread, so the byte calls skip the
// stream lock that the plain ones take for every byte.
#ifdef _WIN32
inline int get_byte(std::FILE *in)
{
    return _getc_nolock(in);
}
inline int put_byte(int c, std::FILE *out)
{
    return _putc_nolock(c, out);
}
inline bool at_end(std::FILE *in)
{
    return std::feof(in) != 0;
}
#else
inline int get_byte(std::FILE *in)
{
    return getc_unlocked(in);
}
inline int put_byte(int c, std::FILE *out)
{
    return putc_unlocked(c, out);
}
inline bool at_end(std::FILE *in)
{
    return feof_unlocked(in) != 0;
}
#endif

// What makes a file the one it is, whatever its name or link: the device
// and file number; on Windows, the volume serial number and the file id of
// 128 bits, in two halves, or, where Windows or the file system has no file
// id (Windows before 8, FAT), the file index, marked as such.
struct FileId {
    std::uint64_t volume;
    std::uint64_t number;
    std::uint64_t number_high;
    bool by_file_index;
};

// Two identities of one kind are one file where every part is the same.
// Two paths to one file may reach file systems that answer differently:
// on NTFS, a file id is the file index widened to 128 bits, its high half
// zero; one whose high half is not zero (ReFS) never equals a file index.
// Microsoft documents the 64-bit volume number of FILE_ID_INFO and the
// 32-bit one of BY_HANDLE_FILE_INFORMATION each only as the serial number
// of the volume, not how they relate: the low 32 bits of the one are
// compared with the other, so that one volume is never taken for two.
inline bool same_file(const FileId &a, const FileId &b)
{
    if (a.by_file_index == b.by_file_index)
        return a.volume == b.volume && a.number == b.number && a.number_high == b.number_high;
    const FileId &id = a.by_file_index ? b : a;
    const FileId &index = a.by_file_index ? a : b;
    return id.number_high == 0 && id.number == index.number &&
           static_cast<std::uint32_t>(id.volume) == index.volume;
}

enum class Lookup : std::uint8_t { found, missing, failed };

// Looks up the file that name leads to, following links. missing means
// there is no such file; failed, that there may be one but it cannot be
// told which.
Lookup identify(const char *name, FileId &id);

// The regular file (on Windows, the disk file) that stream writes to.
// missing means that it writes to no such file, but to a pipe or a device;
// failed, that it writes to one that cannot be identified.
Lookup identify_stream(std::FILE *stream, FileId &id);

// The file that descriptor fd is open on. On POSIX systems that is any
// file, a device or a pipe too; on Windows, only a disk file: anything
// else is missing. failed means that the file cannot be told.
Lookup identify_descriptor(int fd, FileId &id);

// The descriptor that stream reads or writes.
int descriptor_of(std::FILE *stream);

// An image as open_output has opened it.
struct Output {
    // Its descriptor, or -1.
    int fd;
    // Whether this open created the file, which did not exist before.
    bool made;
    // Whether the descriptor itself may delete the file made: on Windows,
    // whether its handle holds the right to delete it. Never on POSIX
    // systems, which delete by name.
    bool deletes;
    // The name that the file was made by: on POSIX systems the end of the
    // name's links, on Windows the name itself.
    char path[PATH_MAX];
};

// Opens the file that name leads to for binary writing, creating it where
// it is missing, but empties nothing: what it is must be known before it
// is emptied. A link that leads to no file is followed, and the file made
// at its end.
Output open_output(const char *name);

// Closes an image that a cut will not write. Where open_output made it,
// removes it too, but only while the name it was made by still leads to
// the file held open: a file that another process has put there since is
// not the one made.
void discard(const Output &output);

// Whether name itself is a symbolic link.
bool is_link(const char *name);

// Empties the file open as fd and returns a stream that writes it from its
// start: the one place where an image is emptied. A device or a pipe
// cannot be emptied, and is written as it is. Where that fails, returns
// nullptr, and fd stays open.
std::FILE *empty_for_writing(int fd);

// Opens a source for binary reading. A folder is not opened, though POSIX
// systems would open one for reading.
std::FILE *open_source(const char *name);

// Makes sure that standard input, output and error each hold a descriptor,
// so that no file opened later takes the number of a closed one and gets
// what was meant for it. A closed one is opened on the null device, so that
// using it still fails as before. False if that cannot be done.
bool hold_standard_descriptors();

// Where the program has a console window of its own, which closes as it
// ends, waits until the user has read it and pressed Enter.
void keep_own_window_open();
