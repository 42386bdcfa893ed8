/*
 * Helpers shared by the tests: byte patterns, a count of open descriptors, links, whole-file reads
 * and writes, line splitting, and a fixture. TempDirTest::SetUp records the working directory,
 * then moves into a newly made, randomly named directory under the system's temporary one;
 * TearDown moves back and removes it.
 */
#include "support.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>

// Emscripten's file system in memory, which the page uses, has no /proc:
// its own table of open files.
EM_JS(int, count_open_files, (),
      { return FS.streams.filter(function(stream) { return stream; }).length; });
#endif

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace support {

std::string pattern(std::size_t n, unsigned salt)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // The first five places of each run of 16 hold the tricky bytes; the rest come from the
        // index and salt: i = 21 with salt 0 gives (777 + 0) & 0xff = 9.
        const std::size_t k = i % 16;
        bytes[i] =
            k < sizeof tricky ? tricky[k] : static_cast<char>((i * 37 + (i >> 8) + salt) & 0xff);
    }
    return bytes;
}

long open_descriptors()
{
#ifdef _WIN32
    long count = 0;
    // Only descriptors 0 to 2047 are looked at; one above them is not counted.
    for (int fd = 0; fd < 2048; ++fd)
        count += _get_osfhandle(fd) != -1 ? 1 : 0;
    return count;
#elif defined(__EMSCRIPTEN__)
    return count_open_files();
#else
    const fs::directory_iterator fds("/proc/self/fd");
    return static_cast<long>(std::distance(fds, fs::directory_iterator()));
#endif
}

void close_descriptor(int fd)
{
#ifdef _WIN32
    (void)_close(fd);
#else
    (void)close(fd);
#endif
}

void hard_link([[maybe_unused]] const char *from, [[maybe_unused]] const char *to)
{
#ifdef __EMSCRIPTEN__
    // GTEST_SKIP only returns from this helper, so the caller checks IsSkipped before going on.
    GTEST_SKIP() << "Emscripten's file system in memory has no hard links";
#else
    fs::create_hard_link(from, to);
#endif
}

void symbolic_link([[maybe_unused]] const char *to, [[maybe_unused]] const char *from)
{
#ifdef _WIN32
    GTEST_SKIP() << "a Windows program makes no symbolic link without a privilege";
#else
    fs::create_symlink(to, from);
#endif
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    // Closing first makes a failed flush show in good().
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> split_lines(const std::string &text, const std::string &eol)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    // For "a\nb" with eol "\n" this gives "a" and then "<no line end> b"; empty text gives no
    // lines.
    for (std::size_t end; (end = text.find(eol, from)) != std::string::npos;
         from = end + eol.size())
        lines.push_back(text.substr(from, end - from));
    if (from < text.size())
        lines.push_back("<no line end> " + text.substr(from));
    return lines;
}

void TempDirTest::SetUp()
{
    home = fs::current_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory returns false for a name that exists already, so another random name is
    // tried.
    do
        dir = fs::temp_directory_path() / ("romcutter-test-" + std::to_string(random()));
    while (!fs::create_directory(dir));
    fs::current_path(dir);
}

void TempDirTest::TearDown()
{
    // The test leaves the directory before removing it, and a failed removal does not fail the
    // test.
    fs::current_path(home);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace support
