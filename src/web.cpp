// The page's way into the program: it asks for the jobs, to know which
// files to pick out of those chosen, how much of each to read and which
// images to offer, and runs them in a fresh instance for each choice.

#include "jobs.hpp"
#include "verdict.hpp"

#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>

extern "C" {

EMSCRIPTEN_KEEPALIVE int romcutter_job_count()
{
    return job_count;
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

// Runs the program as main does, and returns how many cuts it completed:
// all of them is a run that succeeded. The page's standard streams are
// its own, never a file.
EMSCRIPTEN_KEEPALIVE int romcutter_run()
{
    const int done = report_is_safe() ? run_jobs() : 0;
    (void)std::fflush(stdout);
    return done;
}
}
