#include "jobs.hpp"

#include "platform.hpp"

#include <cstdio>
#include <cstring>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

namespace {

void say_same(const char *output, const char *other)
{
    std::printf("Output file '%s' is the same file as '%s'\n", output, other);
}

// kind is "source" or "output".
void say_unknown(const char *kind, const char *name)
{
    std::printf("Failed to check %s file '%s'\n", kind, name);
}

// Whether the file named name is the output, whose identity is id, or
// might be: a name that cannot be checked might lead to it, and refuses
// it, unless the cut has just made it (made), when it holds nobody's data
// yet. Says which. Of two images that are one file, the one whose name is a
// link is the name to fix, and comes first.
bool clashes(const char *output, const FileId &id, const char *name, const char *kind, bool made)
{
    FileId other;
    const Lookup lookup = identify(name, other);
    if (lookup == Lookup::failed && !made)
        say_unknown(kind, name);
    else if (lookup == Lookup::found && same_file(id, other)) {
        if (std::strcmp(kind, "output") == 0 && is_link(name) && !is_link(output))
            say_same(name, output);
        else
            say_same(output, name);
    } else
        return false;
    return true;
}

// The rule for every image: a cut writes only a file that no other name of
// the run leads to. Whether the output, whose identity is id, is a file
// that a dump's name, another image's name or standard output leads to,
// or might be. Says which.
bool taken(const char *output, const FileId &id, bool made)
{
    for (const Cut &job : jobs) {
        if (clashes(output, id, job.source, "source", made))
            return true;
    }
    for (const Cut &job : jobs) {
        if (std::strcmp(job.output, output) != 0 && clashes(output, id, job.output, "output", made))
            return true;
    }
    FileId report;
    if (identify_stream(stdout, report) != Lookup::found || !same_file(id, report))
        return false;
    std::printf("Output file '%s' is the same file as standard output\n", output);
    return true;
}

} // namespace

Lookup dump_written_by(std::FILE *stream, const char *&dump)
{
    FileId written;
    const Lookup lookup = identify_stream(stream, written);
    if (lookup != Lookup::found)
        return lookup;
    for (const Cut &job : jobs) {
        FileId id;
        if (identify(job.source, id) == Lookup::found && same_file(written, id)) {
            dump = job.source;
            return Lookup::found;
        }
    }
    return Lookup::missing;
}

bool outputs_are_safe()
{
    for (const Cut &cut : jobs) {
        FileId id;
        const Lookup lookup = identify(cut.output, id);
        if (lookup == Lookup::missing)
            continue;
        if (lookup == Lookup::failed) {
            say_unknown("output", cut.output);
            return false;
        }
        if (taken(cut.output, id, false))
            return false;
    }
    return true;
}

bool may_write(const char *source, const FileId *source_id, const char *output, const FileId *id,
               bool made)
{
    if (id == nullptr) {
        say_unknown("output", output);
        return false;
    }
    if (source_id != nullptr && same_file(*id, *source_id)) {
        say_same(output, source);
        return false;
    }
    return !taken(output, *id, made);
}

int cuts_done = 0;

#ifdef __EMSCRIPTEN__
// The page asks the program for its jobs: which files to pick out of those
// chosen, how much of each to read, and which images to offer.
extern "C" {

EMSCRIPTEN_KEEPALIVE int romcutter_job_count()
{
    return static_cast<int>(sizeof jobs / sizeof jobs[0]);
}

EMSCRIPTEN_KEEPALIVE const char *romcutter_job_source(int i)
{
    return jobs[i].source;
}

EMSCRIPTEN_KEEPALIVE const char *romcutter_job_output(int i)
{
    return jobs[i].output;
}

EMSCRIPTEN_KEEPALIVE std::int32_t romcutter_job_last(int i)
{
    return jobs[i].last;
}

EMSCRIPTEN_KEEPALIVE int romcutter_cuts_done()
{
    return cuts_done;
}
}
#endif
