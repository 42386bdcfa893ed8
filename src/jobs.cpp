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
// might be: a file that cannot be identified cannot be told apart from it,
// unless the output is a file that the cut has just made, which no file
// that existed before can be. Says which. Where name is another image, the
// one of the two whose name is a link is the name to fix, and comes first.
bool clashes(const char *output, const FileId &id, const char *name, const char *kind,
             bool made = false)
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

// Whether the output, whose identity is id, is a dump, or might be, as the
// dumps' names lead now. Says which.
bool is_a_dump(const char *output, const FileId &id, bool made = false)
{
    for (const Cut &job : jobs) {
        if (clashes(output, id, job.source, "source", made))
            return true;
    }
    return false;
}

// Whether the output, whose identity is id, is the file that standard
// output goes to. Says so.
bool is_the_report(const char *output, const FileId &id)
{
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

// Whether the cuts can write their outputs without destroying a file that
// must be kept: an output must not be, under whatever name or link, any
// cut's source, another cut's output, or the file that standard output goes
// to, and where an existing file's identity cannot be read, nothing may be
// written. Creating an output empties the file it names, so an output that
// exists is compared with every file the run reads or writes; one that does
// not exist yet cannot be any of them. Prints the one line that says why
// not. This sees the names as they lead now; may_write decides again on the
// file that a cut has actually opened.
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
        if (is_a_dump(cut.output, id))
            return false;
        for (const Cut &other : jobs) {
            if (&other != &cut && clashes(cut.output, id, other.output, "output"))
                return false;
        }
        if (is_the_report(cut.output, id))
            return false;
    }
    return true;
}

// Whether a cut may empty and write the file that it has opened for its
// output, whose identity is id. A name may lead elsewhere when it is opened
// than when it was checked, through a link to a descriptor or a rename by
// another process, so this is decided on the file opened: it must not be
// the cut's own source as it is open, nor any dump or earlier image, nor
// standard output's file. The images of later cuts are no reason: a later
// one may be a dangling link that leads to this file only now that it
// exists, and the check of the names before that cut refuses it. A source
// that cannot be identified is no disk file, so it cannot be the output.
// A file that the cut made (made) is no dump and no earlier image, but a
// dump's or an earlier image's name may lead to it now.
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
    if (is_a_dump(output, *id, made))
        return false;
    for (const Cut &earlier : jobs) {
        if (std::strcmp(earlier.output, output) == 0)
            break;
        if (clashes(output, *id, earlier.output, "output", made))
            return false;
    }
    return !is_the_report(output, *id);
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
