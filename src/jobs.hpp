#pragma once

// The cuts that a run makes.

#include <cstdint>

struct Cut {
    const char *source;
    const char *output;
    std::int32_t first;
    std::int32_t last;
};

// In the order they are made.
inline constexpr Cut jobs[] = {
    {"FBASIC.BIN", "FBASIC30.ROM", 0x0000, 0x7BFF},
    {"SUBMON.BIN", "SUBSYS_C.ROM", 0x5800, 0x7FFF},
    {"BOOTROM.BIN", "BOOT_BAS.ROM", 0x0000, 0x01FF},
    {"BOOTROM.BIN", "BOOT_DOS.ROM", 0x0400, 0x05FF},
};

inline constexpr int job_count = static_cast<int>(sizeof jobs / sizeof jobs[0]);

// Prints the banner, then makes the cuts in order, and stops at the first
// that fails, adding "Program aborted" to the line that says why. Returns
// how many of the jobs, from the first, it cut whole: the page offers
// those images, and no partial one.
int run_jobs();
