#include "cut_range.hpp"
#include "platform.hpp"
#include "support.hpp"
#include "verdict.hpp"

#include <gtest/gtest.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>

// Emscripten's file system in memory, which the page uses, has no
// /dev/full: a device of that name on which every write fails (with EIO,
// whatever it throws). The body is JavaScript, which each clang-format
// lays out in its own way.
// clang-format off
EM_JS(void, make_full_device, (), {
    if (!FS.analyzePath("/dev/full").exists)
        FS.createDevice("/dev", "full", null, function() { throw new FS.ErrnoError(29); });
});
// clang-format on
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using support::read_file;
using support::write_file;

namespace {

struct Outcome {
    bool result = false;
    std::vector<std::string> lines;
};

// A reference model of the cut, from its rules alone: the skip phase needs
// first bytes, then every byte up to last is copied until the source ends.
struct Expected {
    bool result = false;
    std::string output;
};

Expected model(const std::string &source, std::size_t first, std::size_t last)
{
    if (source.size() < first)
        return {false, ""};
    if (first > last)
        return {true, ""};
    if (source.size() > last)
        return {true, source.substr(first, last - first + 1)};
    return {false, source.substr(first)};
}

std::string hex(std::size_t offset)
{
    std::ostringstream text;
    text << '$' << std::hex << std::setw(4) << std::setfill('0') << offset;
    return text.str();
}

// What the last check was shown: the files that the cut had open, and
// whether it made the output.
struct Shown {
    Lookup source_lookup;
    FileId source;
    Lookup output_lookup;
    FileId output;
    bool made;
};
Shown shown;

bool allow()
{
    return true;
}

bool refuse()
{
    return false;
}

// What the check that the cutter asks answers.
bool (*answer)() = allow;

} // namespace

// The cutter's tests link this check in place of the program's verdict: it
// keeps what it was shown, and answers as the test asks.
bool may_write(const char *, int source_fd, const char *, int output_fd, bool made)
{
    shown = {};
    shown.source_lookup = identify_descriptor(source_fd, shown.source);
    shown.output_lookup = identify_descriptor(output_fd, shown.output);
    shown.made = made;
    return answer();
}

namespace {

class CutRangeTest : public support::TempDirTest {
  protected:
    // Runs the cut, collecting what it prints; every file it opened must be
    // closed again when it returns.
    static Outcome cut(const char *source, const char *output, std::int32_t first,
                       std::int32_t last, bool (*check)() = allow)
    {
        const long before = support::open_descriptors();
        answer = check;
        testing::internal::CaptureStdout();
        const bool result = cut_range(source, output, first, last);
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(support::open_descriptors(), before) << "a file was left open";
        return {result, support::split_lines(text, "\n")};
    }

    // Cuts first to last of SOURCE.BIN, which holds source, into OUTPUT.ROM;
    // says how the result, the lines printed and the output differ from the
    // model's, or "" where they agree.
    static std::string disagreement(const std::string &source, std::size_t first, std::size_t last)
    {
        const Expected want = model(source, first, last);
        const Outcome got = cut("SOURCE.BIN", "OUTPUT.ROM", static_cast<std::int32_t>(first),
                                static_cast<std::int32_t>(last));
        std::vector<std::string> lines{hex(first) + " to " + hex(last) +
                                       " of 'SOURCE.BIN' is cut for 'OUTPUT.ROM'"};
        if (!want.result)
            lines.emplace_back("Unexpected EOF in 'SOURCE.BIN'");
        const std::string output = support::read_file("OUTPUT.ROM");
        if (got.result == want.result && got.lines == lines && output == want.output)
            return "";
        return "source of " + std::to_string(source.size()) + " bytes, first " +
               std::to_string(first) + ", last " + std::to_string(last) + ": got " +
               std::to_string(got.result) + ", " + testing::PrintToString(got.lines) + " and " +
               std::to_string(output.size()) + " bytes; want " + std::to_string(want.result) +
               ", " + testing::PrintToString(lines) + " and " + std::to_string(want.output.size()) +
               " bytes";
    }
};

// Sources that end at each boundary of a range, and ranges of each kind.
struct Slice {
    const char *name = nullptr;
    std::string source;
    std::int32_t first = 0;
    std::int32_t last = 0;
};

const Slice slices[] = {
    {"SourceShorterThanFirst", support::pattern(10), 16, 31},
    {"SourceEndsAtFirst", support::pattern(16), 16, 31},
    {"SourceEndsInsideRange", support::pattern(21), 16, 31},
    {"SourceEndsAtLast", support::pattern(32), 16, 31},
    {"SourceLongerThanLast", support::pattern(5000), 16, 31},
    {"FirstZeroSkipsNothing", support::pattern(40), 0, 31},
    {"EmptySource", "", 0, 0},
    {"FirstAfterLastGivesEmptyOutput", support::pattern(32), 20, 19},
    {"WideOffsetsPrintInFull", support::pattern(0x12345), 0x12345, 0x12344},
    {"RangeOfFFBeyondBuffer", std::string(0x8000, '\xff'), 0x5800, 0x7FFF},
    {"PatternBeyondBuffer", support::pattern(0x8000), 0x5800, 0x7FFF},
};

class CutRangeSlices : public CutRangeTest, public testing::WithParamInterface<Slice> {};

// An existing output is emptied first, and the source is only read.
TEST_P(CutRangeSlices, AgreesWithTheModel)
{
    const Slice &s = GetParam();
    support::write_file("SOURCE.BIN", s.source);
    support::write_file("OUTPUT.ROM", "old, longer content that must go");

    EXPECT_EQ(
        disagreement(s.source, static_cast<std::size_t>(s.first), static_cast<std::size_t>(s.last)),
        "");
    EXPECT_EQ(support::read_file("SOURCE.BIN"), s.source);
}

INSTANTIATE_TEST_SUITE_P(Lengths, CutRangeSlices, testing::ValuesIn(slices), support::CaseName());

// Every pairing of the given source lengths and offsets, without sampling:
// the sweep is the same on every run.
struct Sweep {
    const char *name = nullptr;
    std::vector<std::size_t> lengths;
    std::vector<std::size_t> offsets;
};

std::vector<std::size_t> up_to(std::size_t n)
{
    std::vector<std::size_t> all(n + 1);
    for (std::size_t i = 0; i <= n; ++i)
        all[i] = i;
    return all;
}

const Sweep sweeps[] = {
    {"SmallSources", up_to(20), up_to(20)},
    {"AroundTheStreamBuffer",
     {4095, 4096, 4097, 8192},
     {0, 1, 4094, 4095, 4096, 4097, 8190, 8191, 8192, 8193}},
};

class CutRangeModel : public CutRangeTest, public testing::WithParamInterface<Sweep> {};

// Stops at the first disagreement, which says all there is to see.
TEST_P(CutRangeModel, AgreesWithTheModel)
{
    for (const std::size_t length : GetParam().lengths) {
        const std::string source = support::pattern(length, static_cast<unsigned>(length));
        support::write_file("SOURCE.BIN", source);
        for (const std::size_t first : GetParam().offsets) {
            for (const std::size_t last : GetParam().offsets) {
                const std::string differs = disagreement(source, first, last);
                ASSERT_EQ(differs, "");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, CutRangeModel, testing::ValuesIn(sweeps), support::CaseName());

// The last offset is the largest a byte offset can be: the position loop
// must end there rather than wrap around. A sparse source keeps this cheap
// on disk; reading up to it still takes a few seconds.
TEST_F(CutRangeTest, LastOffsetAtInt32MaxEndsTheCopy)
{
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "Emscripten's file system in memory cannot hold a file of 2 GiB";
#endif
    write_file("SOURCE.BIN", "");
    fs::resize_file("SOURCE.BIN", std::uintmax_t{INT32_MAX} + 1);

    const Outcome got = cut("SOURCE.BIN", "OUTPUT.ROM", INT32_MAX - 3, INT32_MAX);

    EXPECT_TRUE(got.result);
    EXPECT_EQ(got.lines, std::vector<std::string>{
                             "$7ffffffc to $7fffffff of 'SOURCE.BIN' is cut for 'OUTPUT.ROM'"});
    EXPECT_EQ(read_file("OUTPUT.ROM"), std::string(4, '\0'));
}

TEST_F(CutRangeTest, MissingSourceCreatesAndTouchesNoOutput)
{
    write_file("KEPT.ROM", "old content");

    for (const char *output : {"KEPT.ROM", "NEW.ROM"}) {
        const Outcome got = cut("MISSING.BIN", output, 0, 15);
        EXPECT_FALSE(got.result);
        EXPECT_EQ(got.lines,
                  (std::vector<std::string>{"$0000 to $000f of 'MISSING.BIN' is cut for '" +
                                                std::string(output) + "'",
                                            "Failed to open source file 'MISSING.BIN'"}));
    }
    EXPECT_EQ(read_file("KEPT.ROM"), "old content");
    EXPECT_FALSE(fs::exists("NEW.ROM"));
}

TEST_F(CutRangeTest, OutputThatCannotBeCreatedIsReported)
{
    write_file("SOURCE.BIN", support::pattern(32));
    fs::create_directory("OUTPUT.ROM");

    const Outcome got = cut("SOURCE.BIN", "OUTPUT.ROM", 0, 15);

    EXPECT_FALSE(got.result);
    EXPECT_EQ(got.lines,
              (std::vector<std::string>{"$0000 to $000f of 'SOURCE.BIN' is cut for 'OUTPUT.ROM'",
                                        "Failed to create output file 'OUTPUT.ROM'"}));
    EXPECT_TRUE(fs::is_directory("OUTPUT.ROM"));
    EXPECT_TRUE(fs::is_empty("OUTPUT.ROM"));
}

// Windows will not open a folder as a file, and on Linux the cutter does not
// take one for a source either.
TEST_F(CutRangeTest, SourceThatIsAFolderIsNotOpened)
{
    fs::create_directory("SOURCE.BIN");
    write_file("OUTPUT.ROM", "old content");

    const Outcome got = cut("SOURCE.BIN", "OUTPUT.ROM", 0, 15);

    EXPECT_FALSE(got.result);
    EXPECT_EQ(got.lines,
              (std::vector<std::string>{"$0000 to $000f of 'SOURCE.BIN' is cut for 'OUTPUT.ROM'",
                                        "Failed to open source file 'SOURCE.BIN'"}));
    EXPECT_EQ(read_file("OUTPUT.ROM"), "old content");
}

FileId id_of(const char *name)
{
    FileId id{};
    EXPECT_EQ(identify(name, id), Lookup::found) << name;
    return id;
}

// An existing output, with what it holds, and one that is its own source.
// An empty one was not made by the cut, though it holds nothing.
struct Refusal {
    const char *name;
    bool hard_link;
    const char *old;
};

const Refusal refusals[] = {{"OutputIsAnotherFile", false, "old content"},
                            {"OutputIsAnEmptyFile", false, ""},
                            {"OutputIsTheSourceByAHardLink", true, nullptr}};

class CutRangeRefusals : public CutRangeTest, public testing::WithParamInterface<Refusal> {};

// The check is shown the files that the cut has open, before the output is
// emptied; where it refuses, the cut writes nothing, says nothing more, and
// closes both.
TEST_P(CutRangeRefusals, NothingIsWrittenWhereTheCheckRefuses)
{
    const std::string source = support::pattern(64);
    write_file("SOURCE.BIN", source);
#ifdef __EMSCRIPTEN__
    if (GetParam().hard_link)
        GTEST_SKIP() << "Emscripten's file system in memory has no hard links";
#endif
    if (GetParam().hard_link)
        fs::create_hard_link("SOURCE.BIN", "OUTPUT.ROM");
    else
        write_file("OUTPUT.ROM", GetParam().old);
    shown = {};

    const Outcome got = cut("SOURCE.BIN", "OUTPUT.ROM", 16, 31, refuse);

    EXPECT_FALSE(got.result);
    EXPECT_EQ(got.lines,
              std::vector<std::string>{"$0010 to $001f of 'SOURCE.BIN' is cut for 'OUTPUT.ROM'"});
    EXPECT_EQ(read_file("SOURCE.BIN"), source);
    ASSERT_TRUE(fs::exists("OUTPUT.ROM"));
    EXPECT_EQ(read_file("OUTPUT.ROM"), GetParam().hard_link ? source : GetParam().old);
    ASSERT_EQ(shown.source_lookup, Lookup::found);
    ASSERT_EQ(shown.output_lookup, Lookup::found);
    EXPECT_TRUE(same_file(shown.source, id_of("SOURCE.BIN")));
    EXPECT_TRUE(same_file(shown.output, id_of("OUTPUT.ROM")));
    EXPECT_FALSE(shown.made);
}

INSTANTIATE_TEST_SUITE_P(Outputs, CutRangeRefusals, testing::ValuesIn(refusals),
                         support::CaseName());

// An output that the cut made, and what another process does to its name
// before the check refuses it.
struct Made {
    const char *name;
    // Lays out the folder before the cut; OUTPUT.ROM is missing, or a link
    // to a file that is.
    void (*arrange)();
    // Runs in the check, with the made file open.
    void (*meanwhile)();
    // Checks the folder after the cut.
    void (*check)();
};

void nothing() {}

// Another process renames its own file over the output's name. Windows
// renames over no file that is open without sharing its deletion, so the
// name still leads to the file made, which goes.
void rename_another_file_over_it()
{
    write_file("OTHER.ROM", "another file");
    std::error_code error;
    fs::rename("OTHER.ROM", "OUTPUT.ROM", error);
#ifdef _WIN32
    EXPECT_TRUE(error) << "renamed over a file held open";
#else
    EXPECT_FALSE(error) << error.message();
#endif
}

// Fresh, at the end of a dangling link, or moved away with a link put in its
// place, the made file goes; whatever another process puts in its place
// stays, and so does the link that led to it.
const Made mades[] = {
    {"FreshOutputIsRemoved", nothing, nothing,
     [] {
         EXPECT_FALSE(fs::exists(fs::symlink_status("OUTPUT.ROM")));
     }},
    {"FileMadeAtTheEndOfADanglingLinkIsRemoved",
     [] {
         fs::create_directory("emu");
         support::symbolic_link("emu/OUTPUT.ROM", "OUTPUT.ROM");
     },
     nothing,
     [] {
         EXPECT_TRUE(fs::is_symlink("OUTPUT.ROM"));
         EXPECT_FALSE(fs::exists(fs::symlink_status("emu/OUTPUT.ROM")));
     }},
    {"FileRenamedOverTheNameStays",
     [] {
#ifdef __EMSCRIPTEN__
         // Nothing else runs in the page's file system to rename a file.
         GTEST_SKIP() << "Emscripten's fstat looks a descriptor's file up by its path";
#endif
     },
     rename_another_file_over_it,
     [] {
#ifdef _WIN32
         EXPECT_FALSE(fs::exists("OUTPUT.ROM"));
         EXPECT_EQ(read_file("OTHER.ROM"), "another file");
#else
         EXPECT_EQ(read_file("OUTPUT.ROM"), "another file");
#endif
     }},
#ifndef _WIN32
    // The name leads to the file made through a link now, which is not the
    // name that it was made by.
    {"LinkThatTookTheNamesPlaceStays", nothing,
     [] {
         fs::rename("OUTPUT.ROM", "MOVED.ROM");
         fs::create_symlink("MOVED.ROM", "OUTPUT.ROM");
     },
     [] {
         EXPECT_TRUE(fs::is_symlink("OUTPUT.ROM"));
         EXPECT_TRUE(fs::exists("MOVED.ROM"));
     }},
#endif
};

void (*meanwhile)();

bool refuse_after_meanwhile()
{
    meanwhile();
    return false;
}

class CutRangeMade : public CutRangeTest, public testing::WithParamInterface<Made> {};

// Where the check refuses an output that the cut made, the cut removes it,
// but only while the name it was made by leads to the file it holds.
TEST_P(CutRangeMade, RefusedOutputIsRemovedWhileItsNameLeadsToIt)
{
    write_file("SOURCE.BIN", support::pattern(64));
    GetParam().arrange();
    if (IsSkipped())
        return;
    meanwhile = GetParam().meanwhile;
    shown = {};

    const Outcome got = cut("SOURCE.BIN", "OUTPUT.ROM", 0, 15, refuse_after_meanwhile);

    EXPECT_FALSE(got.result);
    EXPECT_EQ(got.lines,
              std::vector<std::string>{"$0000 to $000f of 'SOURCE.BIN' is cut for 'OUTPUT.ROM'"});
    EXPECT_TRUE(shown.made);
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(Outputs, CutRangeMade, testing::ValuesIn(mades), support::CaseName());

// A device that takes no byte: on Linux a link to /dev/full; under Wine,
// its Z:\dev\full, as a Windows program cannot make such a link there.
#ifdef _WIN32
const char full_disk[] = "Z:\\dev\\full";
#else
const char full_disk[] = "OUTPUT.ROM";
#endif

class FullDiskTest : public CutRangeTest {
  protected:
    void SetUp() override
    {
        CutRangeTest::SetUp();
#ifdef _WIN32
        std::FILE *device = std::fopen(full_disk, "wb");
        ASSERT_NE(device, nullptr) << "these tests run under Wine, which has " << full_disk;
        std::fclose(device);
#else
#ifdef __EMSCRIPTEN__
        make_full_device();
#endif
        fs::create_symlink("/dev/full", full_disk);
#endif
    }
};

class CutRangeFullDisk : public FullDiskTest, public testing::WithParamInterface<std::int32_t> {};

// A range longer than the stream's buffer fails on a write inside the copy;
// a shorter one only when the output is flushed at the end.
TEST_P(CutRangeFullDisk, FailedWriteIsAFailedCut)
{
    const std::int32_t size = GetParam();
    write_file("SOURCE.BIN", support::pattern(static_cast<std::size_t>(size)));

    const Outcome got = cut("SOURCE.BIN", full_disk, 0, size - 1);

    EXPECT_FALSE(got.result);
    ASSERT_EQ(got.lines.size(), 2U);
    EXPECT_EQ(got.lines[1], "Failed to write output file '" + std::string(full_disk) + "'");
}

// The output stream keeps its default buffer, of a few KiB: 512 bytes fit in
// it, 256 KiB overflow it for sure.
INSTANTIATE_TEST_SUITE_P(Sizes, CutRangeFullDisk, testing::Values(512, 1 << 18),
                         [](const testing::TestParamInfo<std::int32_t> &row) {
                             return row.param == 512 ? "FlushFailsAtClose"
                                                     : "WriteFailsWhileCopying";
                         });

} // namespace
