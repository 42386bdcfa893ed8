#include "jobs.hpp"
#include "platform.hpp"
#include "verdict.hpp"

#include <cstdio>

// Arguments are ignored: the program always makes the same four cuts.
int main()
{
    // Where that fails, standard output may be closed: nothing can be said.
    // Appended to a dump, even the banner would change it.
    if (!hold_standard_descriptors() || !report_is_safe())
        return 1;
    const bool done = run_jobs() == job_count;
    // The report is part of the result: a run whose lines could not be
    // written does not end as a success.
    const bool reported = std::fflush(stdout) == 0 && !std::ferror(stdout);
    keep_own_window_open();
    return done && reported ? 0 : 1;
}
