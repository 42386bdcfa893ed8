#include "jobs.hpp"
#include "platform.hpp"
#include "support.hpp"
#include "verdict.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using support::hard_link;
using support::read_file;
using support::symbolic_link;
using support::write_file;

namespace {

// The decisions are asked for the second cut, with the first one done and
// the third still to come, under the run's own names.
const Cut &earlier = jobs[0];
const Cut &cut = jobs[1];
const Cut &later = jobs[2];

// What the cut's image is, beyond the name it was opened by, and how the
// decision is asked for.
enum class Ask : unsigned char {
    as_opened,        // with the image and the source open, as the cut asks
    source_renamed,   // after another file has taken the source's name
    as_the_report,    // with standard output writing into the image
    without_identity, // where the image could not be identified
    source_unknown,   // where the source as held could not be identified
};

struct Decision {
    const char *name;
    // Lays out links in the folder before the cut opens its image; the
    // dumps and the earlier cut's image are there already.
    void (*arrange)();
    Ask ask;
    // The line that refuses, or nullptr where the image may be written.
    const char *refusal;
};

void nothing() {}

// The later cut's dump, a link that leads to itself: it cannot be checked.
void later_dump_loops()
{
    fs::remove(later.source);
    symbolic_link(later.source, later.source);
}

const Decision decisions[] = {
    {"FreshFileIsWritten", nothing, Ask::as_opened, nullptr},
    // A file that the cut has made did not exist before: no dump can be
    // it, whatever a dump's name that cannot be checked leads to.
    {"FreshFileIsWrittenThoughADumpCannotBeChecked", later_dump_loops, Ask::as_opened, nullptr},
    {"ExistingFileIsRefusedWhereADumpCannotBeChecked",
     [] {
         write_file(cut.output, "an old image");
         later_dump_loops();
     },
     Ask::as_opened, "Failed to check source file 'BOOTROM.BIN'"},
    // The image's name is a link to a dump that is missing: the file made
    // at its end is now what that dump's name leads to.
    {"FreshFileThatADumpsNameLeadsToIsRefused",
     [] {
         fs::remove(later.source);
         symbolic_link(later.source, cut.output);
     },
     Ask::as_opened, "Output file 'SUBSYS_C.ROM' is the same file as 'BOOTROM.BIN'"},
    {"DumpByAHardLinkIsRefused",
     [] {
         hard_link(earlier.source, cut.output);
     },
     Ask::as_opened, "Output file 'SUBSYS_C.ROM' is the same file as 'FBASIC.BIN'"},
    {"OwnSourceAsHeldOpenIsRefused",
     [] {
         hard_link(cut.source, cut.output);
     },
     Ask::source_renamed, "Output file 'SUBSYS_C.ROM' is the same file as 'SUBMON.BIN'"},
    {"EarlierImageIsRefused",
     [] {
         hard_link(earlier.output, cut.output);
     },
     Ask::as_opened, "Output file 'SUBSYS_C.ROM' is the same file as 'FBASIC30.ROM'"},
    // Of two images that are one file, the one whose name is a link is
    // named first: that is the name to fix.
    {"EarlierImageByALinkIsNamedFirst",
     [] {
         fs::rename(earlier.output, "EMU.ROM");
         symbolic_link("EMU.ROM", earlier.output);
         hard_link("EMU.ROM", cut.output);
     },
     Ask::as_opened, "Output file 'FBASIC30.ROM' is the same file as 'SUBSYS_C.ROM'"},
    {"LinkToAnEarlierImageIsNamedFirst",
     [] {
         symbolic_link(earlier.output, cut.output);
     },
     Ask::as_opened, "Output file 'SUBSYS_C.ROM' is the same file as 'FBASIC30.ROM'"},
    {"ImagesByLinksBothKeepTheirOrder",
     [] {
         fs::rename(earlier.output, "EMU.ROM");
         symbolic_link("EMU.ROM", earlier.output);
         symbolic_link("EMU.ROM", cut.output);
     },
     Ask::as_opened, "Output file 'SUBSYS_C.ROM' is the same file as 'FBASIC30.ROM'"},
    // No image is written that a later image's name leads to: the later
    // cut would write over it.
    {"LaterImageIsRefused",
     [] {
         write_file(cut.output, "");
         hard_link(cut.output, later.output);
     },
     Ask::as_opened, "Output file 'SUBSYS_C.ROM' is the same file as 'BOOT_BAS.ROM'"},
    // The later image's name is a link that leads to no file until this cut
    // makes it; the link is the name to fix.
    {"FreshFileThatALaterImagesNameLeadsToIsRefused",
     [] {
         symbolic_link(cut.output, later.output);
     },
     Ask::as_opened, "Output file 'BOOT_BAS.ROM' is the same file as 'SUBSYS_C.ROM'"},
    {"StandardOutputsFileIsRefused", nothing, Ask::as_the_report,
     "Output file 'SUBSYS_C.ROM' is the same file as standard output"},
    {"FileThatCannotBeIdentifiedIsRefused", nothing, Ask::without_identity,
     "Failed to check output file 'SUBSYS_C.ROM'"},
    // A source held that cannot be identified might be the image; one that
    // the cut has just made it cannot be.
    {"FileIsRefusedWhereTheSourceCannotBeIdentified",
     [] {
         write_file(cut.output, "an old image");
     },
     Ask::source_unknown, "Failed to check source file 'SUBMON.BIN'"},
    {"FreshFileIsWrittenThoughTheSourceCannotBeIdentified", nothing, Ask::source_unknown, nullptr},
};

#ifdef _WIN32
int duplicate(int fd)
{
    return _dup(fd);
}
bool duplicate_onto(int fd, int onto)
{
    return _dup2(fd, onto) == 0;
}
#else
int duplicate(int fd)
{
    return dup(fd);
}
bool duplicate_onto(int fd, int onto)
{
    return dup2(fd, onto) == onto;
}
#endif

// Opens a dump as the cut holds its source.
int open_dump(const char *name)
{
#ifdef _WIN32
    return _open(name, _O_RDONLY | _O_BINARY);
#else
    return open(name, O_RDONLY);
#endif
}

class MayWrite : public support::TempDirTest, public testing::WithParamInterface<Decision> {
  protected:
    // Asks may_write about the image open as fd, with standard output
    // writing into it, and whether it allows it. Standard output is restored
    // on every path.
    static bool ask_as_the_report(int source_fd, int fd, bool made)
    {
        EXPECT_EQ(std::fflush(stdout), 0);
        const int saved = duplicate(descriptor_of(stdout));
        if (saved < 0) {
            ADD_FAILURE() << "cannot keep standard output";
            return true;
        }
        EXPECT_TRUE(duplicate_onto(fd, descriptor_of(stdout)));
        const bool allowed = may_write(cut.source, source_fd, cut.output, fd, made);
        EXPECT_EQ(std::fflush(stdout), 0);
        EXPECT_TRUE(duplicate_onto(saved, descriptor_of(stdout)));
        support::close_descriptor(saved);
        return allowed;
    }
};

// The decision on the file that a cut has opened: each refusal prints its
// one line, as the program does, and nothing else; an image that may be
// written prints nothing.
TEST_P(MayWrite, DecidesOnTheOpenedFile)
{
    const Decision &d = GetParam();
    for (const char *dump : {earlier.source, cut.source, later.source})
        write_file(dump, support::pattern(64, static_cast<unsigned char>(dump[0])));
    write_file(earlier.output, "the earlier cut's image");
#ifdef _WIN32
    if (d.ask == Ask::source_renamed)
        GTEST_SKIP() << "Windows renames over no file that a program holds open";
#endif
    d.arrange();
    if (IsSkipped())
        return;
    const long before = support::open_descriptors();

    const int source_fd = open_dump(cut.source);
    ASSERT_GE(source_fd, 0);
    // Another file takes the source's name while the cut holds it.
    if (d.ask == Ask::source_renamed) {
        write_file("OTHER.BIN", "another file");
        fs::rename("OTHER.BIN", cut.source);
    }
    const Output opened = open_output(cut.output);
    const int fd = opened.fd;
    if (fd < 0) {
        support::close_descriptor(source_fd);
        FAIL() << "cannot open " << cut.output;
    }

    std::string printed;
    bool allowed = false;
    if (d.ask == Ask::as_the_report) {
        allowed = ask_as_the_report(source_fd, fd, opened.made);
        // Read once closed: on Windows, a file that open_output made is open
        // with the right to delete it, and fopen shares no deletion.
        support::close_descriptor(fd);
        printed = allowed ? "" : read_file(cut.output);
    } else {
        testing::internal::CaptureStdout();
        // No descriptor is a file that cannot be identified.
        allowed = may_write(cut.source, d.ask == Ask::source_unknown ? -1 : source_fd, cut.output,
                            d.ask == Ask::without_identity ? -1 : fd, opened.made);
        printed = testing::internal::GetCapturedStdout();
        support::close_descriptor(fd);
    }
    support::close_descriptor(source_fd);

    EXPECT_EQ(allowed, d.refusal == nullptr);
    EXPECT_EQ(printed, d.refusal == nullptr ? "" : std::string(d.refusal) + "\n");
    EXPECT_EQ(support::open_descriptors(), before) << "a file was left open";
}

INSTANTIATE_TEST_SUITE_P(Images, MayWrite, testing::ValuesIn(decisions), support::CaseName());

} // namespace
