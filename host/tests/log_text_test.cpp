/*
 * Checks the log-text helpers against fixed inputs: sanitise_log_line through a parameterised
 * suite of SanitiseCase rows, decode_utf8_lossy through a table looped inside one test, and
 * unix_seconds_text against time points around the epoch. Each row carries a label that is
 * streamed into the failure message, so a failing row can be told apart from its neighbours.
 */
#include "log_text.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kz {
namespace {

// One row of the sanitiser table. `what` is used only as the failure label; input and expected are
// std::string so rows can hold embedded control bytes and raw multi-byte UTF-8.
struct SanitiseCase {
    const char* what;
    std::string input;
    std::string expected;
};

// The fixture holds no state. TEST_P turns each SanitiseCase row into its own test instance.
class SanitiseLogLine : public testing::TestWithParam<SanitiseCase> {};

TEST_P(SanitiseLogLine, LeavesOnlyTheReadableText) {
    // GetParam() returns the current row. The label is streamed after the comparison, so it
    // appears only when the check fails.
    EXPECT_EQ(sanitise_log_line(GetParam().input), GetParam().expected) << GetParam().what;
}

// The name generator numbers rows by position (case0, case1, ...) because the `what` strings
// contain spaces and punctuation that test names cannot hold. Inserting a row in the middle
// renumbers every later case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitiseLogLine,
    testing::Values(
        SanitiseCase{"plain text passes", "INFO marketdata: ready", "INFO marketdata: ready"},
        SanitiseCase{"colour-wrapped words keep the words",
                     "\x1b[32m INFO\x1b[0m \x1b[1;31mmarketdata\x1b[0m: up",
                     " INFO marketdata: up"},
        SanitiseCase{"only spaces and colour codes leave nothing", "  \x1b[0m \x1b[32m  \x1b[0m",
                     ""},
        SanitiseCase{"CR LF at the end is cut", "listening on 127.0.0.1:5001\r\n",
                     "listening on 127.0.0.1:5001"},
        SanitiseCase{"the printable ESC symbol opens a sequence too",
                     "\xE2\x90\x9B[33mWARN\xE2\x90\x9B[0m slow", "WARN slow"},
        SanitiseCase{"C1 controls are dropped",
                     "a\xC2\x80"
                     "b\xC2\x9B"
                     "c\xC2\x9F"
                     "d",
                     "abcd"},
        SanitiseCase{"characters right after the C1 range stay", "\xC2\xA0x\xC2\xA9",
                     "\xC2\xA0x\xC2\xA9"},
        SanitiseCase{"an unterminated sequence drops the rest", "done \x1b[38;5;2", "done"},
        SanitiseCase{"ESC without [ drops only itself",
                     "a\x1b"
                     "b\x1b",
                     "ab"},
        SanitiseCase{"ESC followed by the ESC symbol", "a\x1b\xE2\x90\x9B[1mb", "ab"},
        SanitiseCase{"sequence parameters may be non-ASCII", "x\x1b[\xC3\xA9m y", "x y"},
        SanitiseCase{"TAB, LF and CR inside stay", "a\tb\nc\rd", "a\tb\nc\rd"},
        SanitiseCase{"other C0 controls and DEL go",
                     "a\x01\x07\x08\x7f"
                     "b",
                     "ab"},
        SanitiseCase{"leading white space stays", "   indented", "   indented"},
        SanitiseCase{"trailing Unicode white space is cut", "end\xE3\x80\x80\xC2\xA0 \t", "end"},
        SanitiseCase{"non-ASCII text passes", "NIFTY \xE2\x82\xB9 26,000 \xF0\x9F\x93\x88",
                     "NIFTY \xE2\x82\xB9 26,000 \xF0\x9F\x93\x88"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Same shape as SanitiseCase, but used as a plain array inside one TEST, so all rows share a
// single test result.
struct DecodeCase {
    const char* what;
    std::string bytes;
    std::string expected;
};

TEST(DecodeUtf8Lossy, ReplacesEachInvalidPartWithOneReplacementCharacter) {
    // R is the replacement character in UTF-8. Each expected string is built from it, so counting
    // R's gives the number of replaced parts.
    const std::string R = "\xEF\xBF\xBD";
    const DecodeCase cases[] = {
        {"valid text unchanged", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone invalid byte",
         "a\xFF"
         "b",
         "a" + R + "b"},
        {"truncated sequence is one replacement", "a\xE2\x82", "a" + R},
        {"truncated then ASCII", "\xE2\x82z", R + "z"},
        {"overlong form: each byte", "\xC0\xAF", R + R},
        {"surrogate: each byte", "\xED\xA0\x80", R + R + R},
        {"stray continuation", "\x80\x80", R + R},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
    };
    // EXPECT rather than ASSERT, so every failing row is reported and not only the first.
    for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << c.what;
}

TEST(UnixSecondsText, WholeSecondsSinceEpochAndZeroBefore) {
    using namespace std::chrono;
    // A default-constructed system_clock time_point is the clock's epoch, which these expectations
    // treat as second 0.
    const system_clock::time_point epoch{};
    EXPECT_EQ(unix_seconds_text(epoch), "0");
    // 1999 ms gives "1": the fraction is dropped, not rounded. The same holds for the 999 ms added
    // on the next line.
    EXPECT_EQ(unix_seconds_text(epoch + milliseconds(1999)), "1");
    EXPECT_EQ(unix_seconds_text(epoch + seconds(1765787400) + milliseconds(999)), "1765787400");
    // Any time before the epoch, from a whole year down to one millisecond, gives "0" instead of a
    // negative number.
    EXPECT_EQ(unix_seconds_text(epoch - seconds(86400 * 365)), "0");
    EXPECT_EQ(unix_seconds_text(epoch - milliseconds(1)), "0");
}

}  // namespace
}  // namespace kz
