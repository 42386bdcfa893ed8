#include "platform.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {

FileId id_of(const struct stat &file)
{
    return {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino), 0,
            false};
}

// Emscripten's standard streams stand for the host's or the page's
// without saying which files they are: under Node.js, fstat fails on them.
// They are no file of the run.
#ifdef __EMSCRIPTEN__
const Lookup stream_not_told = Lookup::missing;
#else
const Lookup stream_not_told = Lookup::failed;
#endif

// Replaces path, a symbolic link, by the name that it leads to, a relative
// one taken from the link's own folder. False where path is no link, or
// where that name is longer than a path may be.
bool follow_link(char (&path)[PATH_MAX])
{
    // As long as a path may be: too much for the stack.
    static char target[PATH_MAX];
    const ssize_t got = readlink(path, target, sizeof target);
    if (got < 0 || static_cast<std::size_t>(got) >= sizeof target)
        return false;
    const char *const slash = std::strrchr(path, '/');
    const std::size_t folder =
        target[0] == '/' || slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
    const auto length = static_cast<std::size_t>(got);
    if (folder + length >= sizeof path)
        return false;
    std::memcpy(path + folder, target, length);
    path[folder + length] = '\0';
    return true;
}

} // namespace

Lookup identify(const char *name, FileId &id)
{
    struct stat file;
    if (stat(name, &file) != 0)
        return errno == ENOENT ? Lookup::missing : Lookup::failed;
    id = id_of(file);
    return Lookup::found;
}

int descriptor_of(std::FILE *stream)
{
    return fileno(stream);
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

Lookup identify_descriptor(int fd, FileId &id)
{
    struct stat file;
    if (fstat(fd, &file) != 0)
        return Lookup::failed;
    id = id_of(file);
    return Lookup::found;
}

Output open_output(const char *name)
{
    // An existing file, a device or a link to a descriptor is opened as it
    // is. A missing one is created with O_EXCL, so that only this process
    // made what it makes; O_EXCL follows no link, so one that leads to no
    // file is followed here, link by link, as the system would follow it.
    Output opened{-1, false, false, {}};
    opened.fd = open(name, O_WRONLY);
    const std::size_t length = std::strlen(name);
    if (opened.fd >= 0 || errno != ENOENT || length >= sizeof opened.path)
        return opened;
    std::memcpy(opened.path, name, length + 1);
    // Linux follows 40 links in a row, and fails on the 41st.
    constexpr int most_links = 40;
    for (int links = 0;; ++links) {
        opened.fd = open(opened.path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        opened.made = opened.fd >= 0;
        if (opened.made || errno != EEXIST)
            return opened;
        // The name is taken: most often by the link that leads to no file,
        // or else by a file that another process has made since.
        if (links == most_links || !follow_link(opened.path)) {
            opened.fd = open(opened.path, O_WRONLY);
            return opened;
        }
    }
}

// Another process could rename a file of its own over the name between
// lstat and unlink, and lose it: the window is two system calls, and only
// a process that may change that folder, and so remove the file itself,
// can do it. A made file whose identity fstat cannot read is left, empty:
// nothing tells that the name still leads to it.
void discard(const Output &output)
{
    struct stat held;
    struct stat named;
    if (output.made && fstat(output.fd, &held) == 0 && lstat(output.path, &named) == 0 &&
        same_file(id_of(held), id_of(named)))
        (void)unlink(output.path);
    (void)close(output.fd);
}

bool is_link(const char *name)
{
    struct stat file;
    return lstat(name, &file) == 0 && S_ISLNK(file.st_mode);
}

std::FILE *empty_for_writing(int fd)
{
    struct stat file;
    if (fstat(fd, &file) == 0 && (!S_ISREG(file.st_mode) || ftruncate(fd, 0) == 0))
        return fdopen(fd, "wb");
    return nullptr;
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
