#include "jobs.hpp"

#include "cut_range.hpp"
#include "verdict.hpp"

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

} // namespace

// Before every cut the names are checked as they lead now, so that a run
// whose names clash writes nothing; each cut then decides again on the
// file that it has opened.
int run_jobs()
{
    for (const char *line : banner)
        std::puts(line);
    int done = 0;
    for (const Cut &job : jobs) {
        if (!images_are_safe() || !cut_range(job.source, job.output, job.first, job.last)) {
            std::puts("Program aborted");
            break;
        }
        ++done;
    }
    return done;
}
