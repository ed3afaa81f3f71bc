// The POSIX launcher on its own: how output becomes lines and how start failures read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process_launcher_posix.hpp"
#include "test_support.hpp"

namespace kz {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Everything one spawn produced, grouped by kind. `ended` stays empty if no ProcessEnded event
// arrived.
struct Collected {
    std::vector<std::string> out, err;
    std::optional<ProcessEnded> ended;
};

// Pops until pop() yields an empty optional and sorts each variant alternative into Collected. If
// a second ProcessEnded arrived, it would overwrite the first.
Collected drain(ProcessEvents& events) {
    Collected c;
    while (auto event = events.pop()) {
        if (auto* l = std::get_if<StdoutLine>(&*event)) c.out.push_back(l->bytes);
        if (auto* l = std::get_if<StderrLine>(&*event)) c.err.push_back(l->bytes);
        if (auto* e = std::get_if<ProcessEnded>(&*event)) c.ended = *e;
    }
    return c;
}

class LauncherTest : public testing::Test {
  protected:
    // Installs a fake service named svc with the given script in the temp folder. Returns options
    // that run it there with PATH as the only environment variable.
    ProcessOptions request(const std::string& script) {
        test::install_fake_service(dir_.path(), "svc", script);
        return {.executable = dir_.path() / "svc",
                .working_folder = dir_.path(),
                .environment = {{"PATH", "/usr/bin:/bin"}}};
    }
    test::TempDir dir_;
    // Constructed with nullptr, whereas the supervisor fixture hands the launcher a
    // ParentDeathGuard.
    PosixProcessLauncher launcher_{nullptr};
};

TEST_F(LauncherTest, SplitsOutputIntoLinesAndKeepsAnUnterminatedLastLine) {
    // "raw" writes bytes as they are: two lines in one write, a CR LF line, and a tail without
    // a line end.
    auto spawned = launcher_.spawn(request("raw 610a620a630d0a\nerr e1\nraw 7461696c\nexit 0\n"));
    ASSERT_TRUE(spawned) << spawned.error().message;
    const auto got = drain(*spawned->events);
    // The expected pieces show that only LF ends a line. The CR before it stays in the third line,
    // and the bytes written without a line end still arrive as a final line.
    EXPECT_THAT(got.out, ElementsAre("a", "b", "c\r", "tail"));
    EXPECT_THAT(got.err, ElementsAre("e1"));
    ASSERT_TRUE(got.ended);
    EXPECT_EQ(got.ended->code, 0);
    EXPECT_FALSE(got.ended->signal);
}

TEST_F(LauncherTest, CutsAnEndlessLineIntoBoundedPieces) {
    // Worked case: limit + 10 'x' bytes followed by LF. The first piece is exactly kMaxLineBytes
    // long, and the remaining 10 bytes, ended by the LF, form the second.
    const std::size_t limit = PosixProcessLauncher::kMaxLineBytes;
    std::string hex;
    for (std::size_t i = 0; i < limit + 10; ++i) hex += "78";  // 'x'
    auto spawned = launcher_.spawn(request("raw " + hex + "0a\nexit 0\n"));
    ASSERT_TRUE(spawned);
    const auto got = drain(*spawned->events);
    ASSERT_EQ(got.out.size(), 2u);
    EXPECT_EQ(got.out[0].size(), limit);
    EXPECT_EQ(got.out[1], std::string(10, 'x'));
}

// Three kinds of start failure: a missing executable, a missing working folder, and a file without
// execute permission. Each message must carry the path or the system's error text.
TEST_F(LauncherTest, ExplainsWhyAProcessCouldNotStart) {
    auto missing = launcher_.spawn(
        {.executable = dir_.path() / "nothing-here", .working_folder = dir_.path()});
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message, HasSubstr("nothing-here: No such file or directory"));

    auto bad_folder = request("exit 0\n");
    bad_folder.working_folder = dir_.path() / "no-such-folder";
    auto refused = launcher_.spawn(bad_folder);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message, HasSubstr("cannot enter"));
    EXPECT_THAT(refused.error().message, HasSubstr("no-such-folder"));

    // The Permission denied expectation below depends on this data file not having execute
    // permission.
    test::write_text(dir_.path() / "not-executable", "data");
    auto not_exec = launcher_.spawn(
        {.executable = dir_.path() / "not-executable", .working_folder = dir_.path()});
    ASSERT_FALSE(not_exec);
    EXPECT_THAT(not_exec.error().message, HasSubstr("Permission denied"));
}

}  // namespace
}  // namespace kz
