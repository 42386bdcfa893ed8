#pragma once

// Whether the run may write where it is about to: the one place that
// decides, by two rules. The report goes into no dump. A cut writes only a
// file that no other name of the run leads to: no dump, no other image,
// earlier or later, not standard output's file, and not the cut's own
// source as it holds it open. A file that cannot be identified, or that a
// name which cannot be checked might lead to, is refused. Each check prints
// the one line that says why not, and returns whether the run may go on.

// Whether the report may be written where standard output leads: run once,
// before the banner. Says why not on standard error, as nothing may be
// written to standard output then, unless standard error might lead into a
// dump too.
bool report_is_safe();

// Whether every image that exists now may be written, as the names lead
// now: run before each cut, so that a run whose names already clash writes
// nothing. An image whose name leads to no file cannot be any file of the
// run yet.
bool images_are_safe();

// Whether the cut of source, open as source_fd, may empty and write the
// file that it has opened for output as output_fd: decided on that file,
// since a name may lead elsewhere when it is opened than when it was
// checked. made says that the cut created it.
bool may_write(const char *source, int source_fd, const char *output, int output_fd, bool made);
