#include "cut_range.hpp"
#include "platform.hpp"

#include <cstdint>
#include <cstdio>

namespace {

struct Cut {
    const char *source;
    const char *output;
    std::int32_t first;
    std::int32_t last;
};

const Cut jobs[] = {
    {"FBASIC.BIN", "FBASIC30.ROM", 0x0000, 0x7BFF},
    {"SUBMON.BIN", "SUBSYS_C.ROM", 0x5800, 0x7FFF},
    {"BOOTROM.BIN", "BOOT_BAS.ROM", 0x0000, 0x01FF},
    {"BOOTROM.BIN", "BOOT_DOS.ROM", 0x0400, 0x05FF},
};

// The build gives the project's version; a compile by hand, without CMake,
// does not know it.
#ifndef ROMCUTTER_VERSION
#define ROMCUTTER_VERSION "?"
#endif
const char title[] = "NOVLAR ROM CUTTER v" ROMCUTTER_VERSION;

const char *const banner[] = {
    title,
    "Written by the NOVLAR ROM CUTTER authors",
    "",
    "This program requires the following files:",
    " 1. FBASIC.BIN",
    " 2. SUBMON.BIN",
    " 3. BOOTROM.BIN",
    "You have to extract above files from your FM-7 ROM before you run this program.\n",
};

bool same_file(const FileId &a, const FileId &b)
{
    return a.volume == b.volume && a.number == b.number;
}

// The dump that stream writes into, if it writes into one.
const char *dump_written_by(std::FILE *stream)
{
    FileId written;
    if (!identify_stream(stream, written))
        return nullptr;
    for (const Cut &job : jobs) {
        FileId dump;
        if (identify(job.source, dump) == Lookup::found && same_file(written, dump))
            return job.source;
    }
    return nullptr;
}

// Whether the file named name is the output, whose identity is id, or
// might be: a file that cannot be identified cannot be told apart from it.
// Says which.
bool clashes(const char *output, const FileId &id, const char *name, const char *kind)
{
    FileId other;
    const Lookup lookup = identify(name, other);
    if (lookup == Lookup::failed)
        std::printf("Failed to check %s file '%s'\n", kind, name);
    else if (lookup == Lookup::found && same_file(id, other))
        std::printf("Output file '%s' is the same file as '%s'\n", output, name);
    else
        return false;
    return true;
}

// Whether the cuts can write their outputs without destroying a file that
// must be kept: an output must not be, under whatever name or link, any
// cut's source, another cut's output, or the file that standard output goes
// to, and where an existing file's identity cannot be read, nothing may be
// written. Creating an output empties the file it names, so an output that
// exists is compared with every file the run reads or writes; one that does
// not exist yet cannot be any of them. Prints the one line that says why
// not.
bool outputs_are_safe()
{
    for (const Cut &cut : jobs) {
        FileId id;
        const Lookup lookup = identify(cut.output, id);
        if (lookup == Lookup::missing)
            continue;
        if (lookup == Lookup::failed) {
            std::printf("Failed to check output file '%s'\n", cut.output);
            return false;
        }
        for (const Cut &other : jobs) {
            if (clashes(cut.output, id, other.source, "source"))
                return false;
        }
        for (const Cut &other : jobs) {
            if (&other != &cut && clashes(cut.output, id, other.output, "output"))
                return false;
        }
        FileId report;
        if (identify_stream(stdout, report) && same_file(id, report)) {
            std::printf("Output file '%s' is the same file as standard output\n", cut.output);
            return false;
        }
    }
    return true;
}

// Runs the jobs in order and stops at the first that fails. The names are
// checked again before every cut: an output that is a dangling link may
// have become, by an earlier cut, a file that a later one reads or writes.
bool run_jobs()
{
    for (const Cut &job : jobs) {
        if (!outputs_are_safe() || !cut_range(job.source, job.output, job.first, job.last))
            return false;
    }
    return true;
}

} // namespace

// Arguments are ignored: the program always makes the same four cuts.
int main()
{
    // Where that fails, standard output may be closed: nothing can be said.
    if (!hold_standard_descriptors())
        return 1;
    // Appended to a dump, even the banner would change it. Standard error is
    // then the one place left to say so, unless it goes into a dump too.
    if (const char *dump = dump_written_by(stdout)) {
        if (dump_written_by(stderr) == nullptr)
            (void)std::fprintf(stderr, "Standard output is the same file as '%s'\n", dump);
        return 1;
    }
    for (const char *line : banner)
        std::puts(line);
    const bool done = run_jobs();
    if (!done)
        std::puts("Program aborted");
    // The report is part of the result: a run whose lines could not be
    // written does not end as a success.
    const bool reported = std::fflush(stdout) == 0 && !std::ferror(stdout);
    keep_own_window_open();
    return done && reported ? 0 : 1;
}
