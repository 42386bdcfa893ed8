#pragma once

// The cuts that a run makes, and the checks over the whole run that keep
// every dump and image safe.

#include "platform.hpp"

#include <cstdint>
#include <cstdio>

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

// How many of the jobs, from the first, the run has cut whole: the page
// asks, to offer those images and no partial one.
extern int cuts_done;

// Looks up the dump that stream writes into, and sets dump to its name.
// missing means that it writes into none; failed, that it writes into a
// file that cannot be identified, which may be one.
Lookup dump_written_by(std::FILE *stream, const char *&dump);

// The checks of the images. A cut writes only a file that no other name of
// the run leads to: no dump, no other image, earlier or later, and not
// standard output's file. Both checks below apply that rule, and print the
// one line that says why not; may_write also refuses the cut's own source
// as it holds it open.

// Whether every image that exists now may be written, as the names lead
// now: run before each cut, so that a run whose names already clash writes
// nothing. An image whose name leads to no file cannot be any file of the
// run yet.
bool outputs_are_safe();

// Whether a cut may empty and write the file that it has opened for its
// output: the OutputCheck that cut_range asks, decided on that file, since
// a name may lead elsewhere when it is opened than when it was checked.
// made says that the cut created it: then a name that cannot be checked is
// no cause to refuse it, as it holds nobody's data yet, but a name that
// leads to it now is.
bool may_write(const char *source, const FileId *source_id, const char *output, const FileId *id,
               bool made);
