#pragma once

#include <cstdint>

// Copies the bytes at positions first to last, both included, of the file
// named source into the file named output, which is created or emptied.
// Prints a header line naming the cut, and at most one line saying why it
// failed. Returns true only when every byte of the range was read and the
// output was written and closed without error; a failed cut leaves in place
// whatever it wrote of the output. A source that is a folder is not opened.
// The output is opened first without being emptied, and is emptied and
// written only where may_write approves the file that was opened: whatever
// the name led to before, that is the file that will be written. Where
// may_write refuses it, or it cannot be emptied, the cut closes it, and
// removes it if the cut created it.
//
// first must not be negative. A first offset greater than last gives an
// empty output. Any last offset up to INT32_MAX is safe.
bool cut_range(const char *source, const char *output, std::int32_t first, std::int32_t last);
