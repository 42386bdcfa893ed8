#include "cut_range.hpp"
#include "jobs.hpp"
#include "platform.hpp"

#include <cstdio>

namespace {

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

// Runs the jobs in order and stops at the first that fails. Before every
// cut the names are checked as they lead now, so that a run whose names
// clash writes nothing; each cut then decides again on the file that it
// has opened.
bool run_jobs()
{
    for (const Cut &job : jobs) {
        if (!outputs_are_safe() ||
            !cut_range(job.source, job.output, job.first, job.last, may_write))
            return false;
        ++cuts_done;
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
    // then the one place left to say so, unless it goes into a dump too, or
    // might.
    const char *dump = nullptr;
    const Lookup report = dump_written_by(stdout, dump);
    if (report != Lookup::missing) {
        const char *other = nullptr;
        if (dump_written_by(stderr, other) != Lookup::missing)
            return 1;
        if (report == Lookup::found)
            (void)std::fprintf(stderr, "Standard output is the same file as '%s'\n", dump);
        else
            (void)std::fputs("Failed to check standard output\n", stderr);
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
