#include "cut_range.hpp"

#include "platform.hpp"
#include "verdict.hpp"

#include <cstdio>

namespace {

enum class Stop : std::uint8_t { done, source_ended, write_failed };

// Reads first bytes and throws them away, then copies the range one byte at
// a time. A read that yields no byte ends the cut in either phase: counting
// a failed read as skipped would shift the rest of the image by one byte.
Stop copy_range(std::FILE *in, std::FILE *out, std::int32_t first, std::int32_t last)
{
    for (std::int32_t i = 0; i < first; ++i) {
        if (get_byte(in) == EOF || at_end(in))
            return Stop::source_ended;
    }
    // 64 bits, so that a last offset of INT32_MAX ends the loop.
    for (std::int64_t pos = first; pos <= last; ++pos) {
        const int c = get_byte(in);
        if (c == EOF || at_end(in))
            return Stop::source_ended;
        if (put_byte(c, out) == EOF)
            return Stop::write_failed;
    }
    return Stop::done;
}

// Opens output for the cut of source, open as in, and empties it, once
// may_write has approved the file that was opened. Prints why not where
// that cannot be done, having removed a file that the open made.
std::FILE *create_output(const char *source, std::FILE *in, const char *output)
{
    const Output opened = open_output(output);
    if (opened.fd >= 0) {
        if (!may_write(source, descriptor_of(in), output, opened.fd, opened.made)) {
            discard(opened);
            return nullptr;
        }
        if (std::FILE *out = empty_for_writing(opened.fd))
            return out;
        discard(opened);
    }
    std::printf("Failed to create output file '%s'\n", output);
    return nullptr;
}

} // namespace

bool cut_range(const char *source, const char *output, std::int32_t first, std::int32_t last)
{
    std::printf("$%04x to $%04x of '%s' is cut for '%s'\n", static_cast<unsigned>(first),
                static_cast<unsigned>(last), source, output);
    // Shown before any file is opened, even where standard output is a pipe
    // and the source a device that blocks.
    (void)std::fflush(stdout);

    std::FILE *in = open_source(source);
    if (in == nullptr) {
        std::printf("Failed to open source file '%s'\n", source);
        return false;
    }
    std::FILE *out = create_output(source, in, output);
    if (out == nullptr) {
        (void)std::fclose(in);
        return false;
    }

    Stop stop = copy_range(in, out, first, last);
    // Closing a stream that was only read loses nothing.
    (void)std::fclose(in);
    // After a failed flush, glibc's fclose reports success (the Windows
    // runtime's reports the failure again), so both are checked.
    if (std::fflush(out) != 0 && stop == Stop::done)
        stop = Stop::write_failed;
    if (std::fclose(out) != 0 && stop == Stop::done)
        stop = Stop::write_failed;

    if (stop == Stop::source_ended)
        std::printf("Unexpected EOF in '%s'\n", source);
    else if (stop == Stop::write_failed)
        std::printf("Failed to write output file '%s'\n", output);
    return stop == Stop::done;
}
