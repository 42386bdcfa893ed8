#!/usr/bin/env bash
# Runs a command under valgrind's memcheck and passes on its standard output
# and exit status. Where valgrind reports anything but what the program does
# on purpose, such as a memory error or a descriptor that the command opened
# and left open at exit, its log goes to standard error and the exit status
# is 99. On purpose are: the descriptors inherited from whoever started the
# command; a standard descriptor, 0 to 2, held open on /dev/null in place
# of a closed one; and hold_standard_descriptors' probe of a standard
# descriptor that is closed.
set -uo pipefail

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Not --error-exitcode: valgrind 3.24 and later count a descriptor left open
# as an error, whose status would take the place of the command's own. Not
# a suppression for the probe: valgrind 3.24 reports it as FdBadUse, but
# refuses that kind in a suppression (fixed in 3.25).
valgrind -q --track-fds=yes --log-file="$log" "$@"
status=$?

# Counts the reports that are not on purpose. A report is a line and the
# indented lines below it.
reported=$(awk '
    function on_purpose() {
        return report ~ /^FILE DESCRIPTORS: / ||
            report ~ /^Open file descriptor [0-9]+:[^\n]*\n *<inherited from parent>\n$/ ||
            report ~ /^Open file descriptor [0-2]: \/dev\/null\n/ ||
            (report ~ /^File descriptor [0-2] was (closed already|never created)\n/ &&
             report ~ /\n *(at|by) 0x[0-9A-F]+: hold_standard_descriptors\(\) /)
    }
    function judge() {
        if (report != "" && !on_purpose())
            count++
        report = ""
    }
    { sub(/^==[0-9]+== ?/, "") }
    /^$/ || /^[^ ]/ { judge() }
    /^$/ { next }
    { report = report $0 "\n" }
    END { judge(); print count + 0 }' "$log")
if ((reported > 0)); then
    cat "$log" >&2
    exit 99
fi
exit "$status"
