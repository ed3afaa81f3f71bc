/*
 * Tests the INI and env-file parsers on inline text and on a missing file, checking typed lookups
 * and their fallbacks.
 */
#include "kz/config.hpp"

#include <gtest/gtest.h>

using kz::EnvFile;
using kz::IniConfig;

// Checks that section and key names match regardless of case, that list items are trimmed and
// empty ones dropped, that ";" and "#" lines are comments, that "12x" falls back to the default,
// and that quotes and a trailing CR are stripped.
TEST(IniConfig, ReadsSectionsCommentsListsAndFallbacks) {
    auto cfg = IniConfig::parse(
        "; comment\n[Security]\nallowed_origins = a://x, http://y:1 ,, \n"
        "[paper_market]\n# note\nseed = 42\nvol = 0.15\nbad = 12x\nflag = yes\nname = \"q w\"\r\n");
    EXPECT_EQ(cfg.get_list("security", "ALLOWED_ORIGINS", {}),
              (std::vector<std::string>{"a://x", "http://y:1"}));
    EXPECT_EQ(cfg.get_int("paper_market", "seed", 0), 42);
    EXPECT_DOUBLE_EQ(cfg.get_double("paper_market", "vol", 0), 0.15);
    EXPECT_EQ(cfg.get_int("paper_market", "bad", 7), 7);
    EXPECT_TRUE(cfg.get_bool("paper_market", "flag", false));
    EXPECT_EQ(cfg.get_string("paper_market", "name", ""), "q w");
    EXPECT_EQ(cfg.get_string("missing", "key", "fb"), "fb");
}

TEST(IniConfig, MissingFileIsEmpty) {
    // A missing file parses as an empty config instead of throwing.
    auto cfg = IniConfig::load_file("/nonexistent/config.ini");
    EXPECT_FALSE(cfg.get("a", "b").has_value());
}

TEST(EnvFile, ParsesExportAndQuotes) {
    // Checks that the export prefix and either kind of quote are removed, that a value may contain
    // '=', and that a line without '=' is skipped.
    auto env = EnvFile::parse("# c\nexport API_KEY=\"abc\"\nSECRET='x=y'\nBROKEN\n");
    EXPECT_EQ(env.get("API_KEY"), "abc");
    EXPECT_EQ(env.get("SECRET"), "x=y");
    EXPECT_FALSE(env.contains("BROKEN"));
    EXPECT_EQ(env.size(), 2u);
}
