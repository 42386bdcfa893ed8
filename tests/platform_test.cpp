#include "platform.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using support::write_file;

#ifdef _WIN32
namespace {

// What the program gets from GetFileInformationByHandleEx: file ids as
// Windows gives them; none, as Windows before 8 says; or ids of zero, as a
// file system without them gives. Without ids it identifies every file by
// its file index.
enum class Ids : unsigned char { given, none, zero };
Ids file_ids = Ids::given;

using InfoByHandle = BOOL(WINAPI *)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
using ProcAddress = FARPROC(WINAPI *)(HMODULE, LPCSTR);

InfoByHandle windows_info_by_handle;

BOOL WINAPI info_by_handle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
{
    if (file_ids == Ids::none) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BOOL got = windows_info_by_handle(file, kind, info, size);
    if (got && file_ids == Ids::zero && kind == FileIdInfo) {
        FILE_ID_INFO *ids = static_cast<FILE_ID_INFO *>(info);
        std::memset(&ids->FileId, 0, sizeof ids->FileId);
    }
    return got;
}

// How many of the program's next calls of NtSetInformationFile fail, as
// where the file system refuses to delete a file.
int set_information_failures = 0;

using SetInformation = LONG(WINAPI *)(HANDLE, void *, void *, ULONG, int);

SetInformation windows_set_information;

LONG WINAPI set_information(HANDLE file, void *status, void *info, ULONG size, int kind)
{
    if (set_information_failures > 0) {
        --set_information_failures;
        // STATUS_ACCESS_DENIED.
        return static_cast<LONG>(0xC0000022);
    }
    return windows_set_information(file, status, info, size, kind);
}

} // namespace

// The test links this GetProcAddress in place of Windows' own (ld's --wrap,
// on the name that CMake gives in GET_PROC_ADDRESS), so that the program
// looks up info_by_handle and set_information above in place of Windows'
// GetFileInformationByHandleEx and NtSetInformationFile.
extern "C" ProcAddress windows_get_proc_address asm(SYMBOL_PREFIX "__real_" GET_PROC_ADDRESS);

namespace {

FARPROC WINAPI get_proc_address(HMODULE module, LPCSTR name)
{
    const FARPROC found = windows_get_proc_address(module, name);
    const auto function = reinterpret_cast<void (*)()>(found);
    if (found != nullptr && std::strcmp(name, "GetFileInformationByHandleEx") == 0) {
        windows_info_by_handle = reinterpret_cast<InfoByHandle>(function);
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(info_by_handle));
    }
    if (found != nullptr && std::strcmp(name, "NtSetInformationFile") == 0) {
        windows_set_information = reinterpret_cast<SetInformation>(function);
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(set_information));
    }
    return found;
}

} // namespace

extern "C" ProcAddress test_get_proc_address asm(SYMBOL_PREFIX "__wrap_" GET_PROC_ADDRESS);
ProcAddress test_get_proc_address = get_proc_address;
#endif

namespace {

// Two identities, and whether they are one file.
struct Pair {
    const char *name;
    FileId a;
    FileId b;
    bool same;
};

// Of one kind, two files differ where any part of their identity does: on
// ReFS, two files may share the low half of their file id, or all of an
// old file index. A file id and a file index are one file where the id's
// high half is zero, the numbers are the same, and so are the volume
// numbers, the 64-bit one cut to its low 32 bits.
const Pair pairs[] = {
    {"OneFileById", {7, 1, 2, false}, {7, 1, 2, false}, true},
    {"IdOnAnotherVolume", {7, 1, 2, false}, {8, 1, 2, false}, false},
    {"IdOfAnotherLowHalf", {7, 1, 2, false}, {7, 3, 2, false}, false},
    {"IdOfAnotherHighHalf", {7, 1, 2, false}, {7, 1, 3, false}, false},
    {"OneFileByIndex", {7, 1, 0, true}, {7, 1, 0, true}, true},
    {"IndexOnAnotherVolume", {7, 1, 0, true}, {8, 1, 0, true}, false},
    {"AnotherIndex", {7, 1, 0, true}, {7, 3, 0, true}, false},
    {"OneFileByIdAndIndex", {0x0123456700000007, 1, 0, false}, {7, 1, 0, true}, true},
    {"IdAndIndexOnAnotherVolume", {0x0000000700000008, 1, 0, false}, {7, 1, 0, true}, false},
    {"IdAndAnotherIndex", {7, 1, 0, false}, {7, 3, 0, true}, false},
    {"IdWithAHighHalfIsNoIndex", {7, 1, 2, false}, {7, 1, 0, true}, false},
};

class SameFile : public testing::TestWithParam<Pair> {};

TEST_P(SameFile, EveryPartOfTheIdentityCounts)
{
    const Pair &pair = GetParam();
    EXPECT_EQ(same_file(pair.a, pair.b), pair.same);
    EXPECT_EQ(same_file(pair.b, pair.a), pair.same);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SameFile, testing::ValuesIn(pairs), support::CaseName());

// What identify_stream says of stream, which is closed after, on every
// path; a stream that could not be made or closed fails the test. Not
// ASSERT_NE, after which the analyzer sees a path with the stream open.
Lookup identify_and_close(std::FILE *stream, FileId &id)
{
    if (stream == nullptr) {
        ADD_FAILURE() << "no stream to identify";
        return Lookup::failed;
    }
    const Lookup lookup = identify_stream(stream, id);
    EXPECT_EQ(std::fclose(stream), 0);
    return lookup;
}

// How files are identified: as the system gives them, and on Windows also
// by the file index, where there is no file id, as on Windows before 8, or
// where every file id is zero.
struct Way {
    const char *name;
    bool by_file_index;
    bool zero_ids;
};

const Way ways[] = {
    {"AsTheSystemGivesThem", false, false},
#ifdef _WIN32
    {"ByFileIndex", true, false},
    {"ByFileIndexWhereFileIdsAreZero", true, true},
#endif
};

#ifdef _WIN32
bool under_wine()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

class Identity : public support::TempDirTest, public testing::WithParamInterface<Way> {
  protected:
    void SetUp() override
    {
        support::TempDirTest::SetUp();
#ifdef _WIN32
        const Way &way = GetParam();
        file_ids = !way.by_file_index ? Ids::given : way.zero_ids ? Ids::zero : Ids::none;
#endif
    }

    void TearDown() override
    {
#ifdef _WIN32
        file_ids = Ids::given;
#endif
        support::TempDirTest::TearDown();
    }
};

// A file has one identity however it is reached: by either of its names,
// by the descriptor of an image opened on it, or by a stream that writes
// to it. Another file with the same bytes has another.
TEST_P(Identity, OneFileHasOneIdentity)
{
    write_file("A.BIN", "same bytes");
    write_file("B.BIN", "same bytes");
    support::hard_link("A.BIN", "A.ROM");
    if (IsSkipped())
        return;
    FileId a{};
    FileId b{};
    FileId link{};
    FileId none{};
    ASSERT_EQ(identify("A.BIN", a), Lookup::found);
    ASSERT_EQ(identify("B.BIN", b), Lookup::found);
    ASSERT_EQ(identify("A.ROM", link), Lookup::found);
    EXPECT_EQ(identify("NONE.BIN", none), Lookup::missing);
    // Which way is taken depends on the Windows that runs it; Wine 8 has
    // file ids.
#ifdef _WIN32
    std::printf("identified by %s\n", a.by_file_index ? "the file index" : "the file id");
    if (GetParam().by_file_index || under_wine()) {
        EXPECT_EQ(a.by_file_index, GetParam().by_file_index);
    }
#endif
    EXPECT_TRUE(same_file(a, link));
    EXPECT_FALSE(same_file(a, b));

    const Output image = open_output("A.ROM");
    ASSERT_GE(image.fd, 0);
    EXPECT_FALSE(image.made);
    FileId opened{};
    EXPECT_EQ(identify_descriptor(image.fd, opened), Lookup::found);
    support::close_descriptor(image.fd);
    EXPECT_TRUE(same_file(a, opened));

    FileId written{};
    EXPECT_EQ(identify_and_close(std::fopen("B.BIN", "ab"), written), Lookup::found);
    EXPECT_TRUE(same_file(b, written));
}

INSTANTIATE_TEST_SUITE_P(Ways, Identity, testing::ValuesIn(ways), support::CaseName());

#ifdef _WIN32
// A.BIN by its file id, and another name by its file index, as a file
// system without file ids would give it.
struct TwoKinds {
    const char *name;
    const char *other;
    bool same;
};

const TwoKinds two_kinds[] = {{"OneFile", "A.ROM", true}, {"TwoFiles", "B.BIN", false}};

class IdentityOfTwoKinds : public support::TempDirTest,
                           public testing::WithParamInterface<TwoKinds> {
  protected:
    void TearDown() override
    {
        file_ids = Ids::given;
        support::TempDirTest::TearDown();
    }
};

// One file identified by its file id and by its file index is one file,
// and two files are two, as Windows gives their identities.
TEST_P(IdentityOfTwoKinds, TellFilesApart)
{
    write_file("A.BIN", "same bytes");
    write_file("B.BIN", "same bytes");
    support::hard_link("A.BIN", "A.ROM");
    FileId by_id{};
    FileId by_index{};
    ASSERT_EQ(identify("A.BIN", by_id), Lookup::found);
    file_ids = Ids::none;
    ASSERT_EQ(identify(GetParam().other, by_index), Lookup::found);
    if (by_id.by_file_index && !under_wine())
        GTEST_SKIP() << "this Windows gives no file ids";
    ASSERT_FALSE(by_id.by_file_index);
    ASSERT_TRUE(by_index.by_file_index);
    EXPECT_EQ(same_file(by_id, by_index), GetParam().same);
    EXPECT_EQ(same_file(by_index, by_id), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(Files, IdentityOfTwoKinds, testing::ValuesIn(two_kinds),
                         support::CaseName());
#endif

// A stream into a pipe writes to no file, and is no file that cannot be
// identified: a report piped elsewhere goes on.
TEST(IdentifyStream, APipeIsNoFile)
{
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "Emscripten's pipes have no status, and its standard streams are no pipes";
#endif
    int ends[2];
#ifdef _WIN32
    ASSERT_EQ(_pipe(ends, 256, _O_BINARY), 0);
#else
    ASSERT_EQ(pipe(ends), 0);
#endif
    std::FILE *stream = empty_for_writing(ends[1]);
    support::close_descriptor(ends[0]);
    FileId id{};
    EXPECT_EQ(identify_and_close(stream, id), Lookup::missing);
}

#ifdef __linux__
// A name that is a chain of links to a missing file, as open_output
// follows it by hand: links is how many there are, target_length how long
// the last one's target is, at least its file's name.
struct Chain {
    const char *name;
    int links;
    std::size_t target_length;
    // Whether Linux, and so open_output, makes the file at the end.
    bool made;
};

const Chain chains[] = {
    {"TargetAsLongAsAPathMayBe", 1, PATH_MAX - 1, true},
    {"FortyLinks", 40, 0, true},
    // Linux refuses these at open_output's first open already: only a chain
    // that changes while it is followed meets open_output's own count.
    {"FortyOneLinksAreTooMany", 41, 0, false},
};

class LinkChain : public support::TempDirTest, public testing::WithParamInterface<Chain> {
  protected:
    // Makes IMAGE.ROM the first link of the chain, to END.ROM.
    static void make_chain(const Chain &chain)
    {
        // Lengthened by slashes after a dot: ".////END.ROM".
        std::string target = "END.ROM";
        if (chain.target_length > target.size())
            target.insert(0, "." + std::string(chain.target_length - target.size() - 1, '/'));
        for (int i = chain.links - 1; i >= 0; --i) {
            const std::string name = i == 0 ? "IMAGE.ROM" : "L" + std::to_string(i);
            ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
            target = name;
        }
    }
};

// The file is made where the system makes it, and discard removes it
// again, but not the links. Each row is also checked against the system's
// own open, so a kernel that follows more or fewer links shows here.
TEST_P(LinkChain, FollowedAsFarAsTheSystemFollowsThem)
{
    const Chain &chain = GetParam();
    make_chain(chain);
    const int system = open("IMAGE.ROM", O_WRONLY | O_CREAT, 0666);
    EXPECT_EQ(system >= 0, chain.made) << "the system's own open";
    if (system >= 0) {
        close(system);
        ASSERT_EQ(unlink("END.ROM"), 0);
    }

    const Output opened = open_output("IMAGE.ROM");
    EXPECT_EQ(opened.fd >= 0, chain.made);
    EXPECT_EQ(opened.made, chain.made);
    EXPECT_EQ(std::filesystem::exists("END.ROM"), chain.made);
    if (opened.fd >= 0)
        discard(opened);
    EXPECT_FALSE(std::filesystem::exists("END.ROM"));
    EXPECT_TRUE(std::filesystem::is_symlink("IMAGE.ROM"));
}

INSTANTIATE_TEST_SUITE_P(Links, LinkChain, testing::ValuesIn(chains), support::CaseName());
#endif

#ifdef _WIN32
// A file that open_output made is deleted through its own handle. Where
// that fails, discard deletes it through a new handle on its name, which
// still leads to it.
class Discard : public support::TempDirTest {};

TEST_F(Discard, MadeFileGoesWhereItsOwnHandleCannotDeleteIt)
{
    const Output opened = open_output("IMAGE.ROM");
    ASSERT_GE(opened.fd, 0);
    ASSERT_TRUE(opened.made && opened.deletes);
    set_information_failures = 1;
    discard(opened);
    EXPECT_EQ(set_information_failures, 0) << "the handle was not asked to delete the file";
    set_information_failures = 0;
    EXPECT_FALSE(std::filesystem::exists("IMAGE.ROM"));
}

// Under Wine, a standard output that the host's shell redirected into a
// file is a disk file whose file index cannot be read, though its file id
// can: without file ids, it cannot be identified. No handle that
// a Windows program opens is such a file, so the test
// unidentified-output runs this one with standard output redirected so;
// elsewhere it is skipped.
TEST(IdentifyStream, DiskFileThatCannotBeIdentifiedFails)
{
    if (!under_wine() || GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_DISK)
        GTEST_SKIP() << "needs standard output redirected into a file by the host's shell";
    file_ids = Ids::none;
    FileId id{};
    const Lookup lookup = identify_stream(stdout, id);
    file_ids = Ids::given;
    EXPECT_EQ(lookup, Lookup::failed);
}
#endif

} // namespace
