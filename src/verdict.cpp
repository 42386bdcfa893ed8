#include "verdict.hpp"

#include "jobs.hpp"
#include "platform.hpp"

#include <cstdio>
#include <cstring>

namespace {

// A file as a name, a stream or a descriptor leads to it.
struct File {
    Lookup lookup;
    FileId id;
};

File by_name(const char *name)
{
    File file{};
    file.lookup = identify(name, file.id);
    return file;
}

File by_stream(std::FILE *stream)
{
    File file{};
    file.lookup = identify_stream(stream, file.id);
    return file;
}

File by_descriptor(int fd)
{
    File file{};
    file.lookup = identify_descriptor(fd, file.id);
    return file;
}

// What another file of the run says of the file that is to be written.
enum class Clash : unsigned char { none, same, unknown };

// The one ease of the rule: a file that the cut has just made held
// nobody's data, and did not exist when the dumps, the report or the
// cut's source were opened, so a name or a file that cannot be checked is
// no cause to refuse it. A name that leads to it now still is.
Clash against(const FileId &written, const File &other, bool made)
{
    if (other.lookup == Lookup::found)
        return same_file(written, other.id) ? Clash::same : Clash::none;
    if (other.lookup == Lookup::failed && !made)
        return Clash::unknown;
    return Clash::none;
}

// Whether job is the first in the table to read its dump: two cuts read
// one dump, which is looked up once.
bool first_to_read(const Cut &job)
{
    for (const Cut *earlier = jobs; earlier != &job; ++earlier) {
        if (std::strcmp(earlier->source, job.source) == 0)
            return false;
    }
    return true;
}

// The first dump that the file written is, or might be, and which.
Clash dump_clash(const FileId &written, bool made, const char *&dump)
{
    for (const Cut &job : jobs) {
        if (!first_to_read(job))
            continue;
        const Clash clash = against(written, by_name(job.source), made);
        if (clash != Clash::none) {
            dump = job.source;
            return clash;
        }
    }
    return Clash::none;
}

// The first image but output that the file written is, or might be, and
// which.
Clash image_clash(const FileId &written, const char *output, bool made, const char *&image)
{
    for (const Cut &job : jobs) {
        if (std::strcmp(job.output, output) == 0)
            continue;
        const Clash clash = against(written, by_name(job.output), made);
        if (clash != Clash::none) {
            image = job.output;
            return clash;
        }
    }
    return Clash::none;
}

bool say_source(Clash clash, const char *output, const char *source)
{
    if (clash == Clash::same)
        std::printf("Output file '%s' is the same file as '%s'\n", output, source);
    else
        std::printf("Failed to check source file '%s'\n", source);
    return true;
}

// Of two images that are one file, the one whose name is a link is the
// name to fix, and is said first.
bool say_image(Clash clash, const char *output, const char *image)
{
    if (clash == Clash::unknown)
        std::printf("Failed to check output file '%s'\n", image);
    else if (is_link(image) && !is_link(output))
        std::printf("Output file '%s' is the same file as '%s'\n", image, output);
    else
        std::printf("Output file '%s' is the same file as '%s'\n", output, image);
    return true;
}

bool say_report(Clash clash, const char *output)
{
    if (clash == Clash::same)
        std::printf("Output file '%s' is the same file as standard output\n", output);
    else
        std::puts("Failed to check standard output");
    return true;
}

// Whether the image named output, the file written, is another file of
// the run, or might be: the cut's own source as it holds it (source), a
// dump, another image or standard output's file. Says which.
bool refused(const char *output, const File &written, bool made, const char *source,
             const File &held)
{
    if (written.lookup != Lookup::found) {
        std::printf("Failed to check output file '%s'\n", output);
        return true;
    }
    const char *name = nullptr;
    Clash clash = against(written.id, held, made);
    if (clash != Clash::none)
        return say_source(clash, output, source);
    clash = dump_clash(written.id, made, name);
    if (clash != Clash::none)
        return say_source(clash, output, name);
    clash = image_clash(written.id, output, made, name);
    if (clash != Clash::none)
        return say_image(clash, output, name);
    clash = against(written.id, by_stream(stdout), made);
    return clash != Clash::none && say_report(clash, output);
}

// Whether stream writes into a dump, or might, and which.
Clash report_clash(std::FILE *stream, const char *&dump)
{
    const File report = by_stream(stream);
    if (report.lookup == Lookup::missing)
        return Clash::none;
    if (report.lookup == Lookup::failed)
        return Clash::unknown;
    return dump_clash(report.id, false, dump);
}

} // namespace

bool report_is_safe()
{
    const char *dump = nullptr;
    const Clash clash = report_clash(stdout, dump);
    if (clash == Clash::none)
        return true;
    const char *other = nullptr;
    if (report_clash(stderr, other) != Clash::none)
        return false;
    if (clash == Clash::same)
        (void)std::fprintf(stderr, "Standard output is the same file as '%s'\n", dump);
    else
        (void)std::fputs("Failed to check standard output\n", stderr);
    return false;
}

bool images_are_safe()
{
    // No cut holds its source yet: a missing file is none of the run's.
    const File none{Lookup::missing, {}};
    for (const Cut &job : jobs) {
        const File image = by_name(job.output);
        if (image.lookup != Lookup::missing && refused(job.output, image, false, job.source, none))
            return false;
    }
    return true;
}

bool may_write(const char *source, int source_fd, const char *output, int output_fd, bool made)
{
    return !refused(output, by_descriptor(output_fd), made, source, by_descriptor(source_fd));
}
