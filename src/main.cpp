#include "cut_range.hpp"
#include "platform.hpp"

#include <cstdio>
#include <iterator>

namespace {

const Cut jobs[] = {
    {"FBASIC.BIN", "FBASIC30.ROM", 0x0000, 0x7BFF},
    {"SUBMON.BIN", "SUBSYS_C.ROM", 0x5800, 0x7FFF},
    {"BOOTROM.BIN", "BOOT_BAS.ROM", 0x0000, 0x01FF},
    {"BOOTROM.BIN", "BOOT_DOS.ROM", 0x0400, 0x05FF},
};

const char *const banner[] = {
    "NOVLAR ROM CUTTER v0.1",
    "Written by the NOVLAR ROM CUTTER authors",
    "",
    "This program requires the following files:",
    " 1. FBASIC.BIN",
    " 2. SUBMON.BIN",
    " 3. BOOTROM.BIN",
    "You have to extract above files from your FM-7 ROM before you run this program.\n",
};

// Runs the jobs in order and stops at the first that fails. The names are
// checked again before every cut: an output that is a dangling link may
// have become, by an earlier cut, a file that a later one reads or writes.
bool run_jobs()
{
    for (const Cut &job : jobs) {
        if (!outputs_are_safe(jobs, std::size(jobs)) ||
            !cut_range(job.source, job.output, job.first, job.last))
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
