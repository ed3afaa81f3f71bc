#include "window_request.hpp"

#include <gtest/gtest.h>

namespace kz {
namespace {

TEST(EmbeddedAddress, AcceptsOnlyPathsOfTheApplicationFiles) {
    EXPECT_EQ(*embedded_address("/?view=backtest"), "kestrel://localhost/?view=backtest");
    EXPECT_EQ(*embedded_address("/dashboard"), "kestrel://localhost/dashboard");
    // An empty path is expected to map to the root address.
    EXPECT_EQ(*embedded_address(""), "kestrel://localhost/");
    // The refused inputs are full URLs, a protocol-relative address, a path without a leading
    // slash, a space, a backslash and a script scheme.
    for (const char* refused : {"https://example.com/", "//example.com/x", "file:///etc/passwd",
                                "index.html", "/a b", "/\\x", "javascript:alert(1)"}) {
        EXPECT_FALSE(embedded_address(refused)) << refused;
    }
}

TEST(WindowLabel, AllowsNamesTheUiUses) {
    for (const char* label : {"main", "chart-dashboard", "oi_analysis", "a/b:c", "backtest2"}) {
        EXPECT_TRUE(is_valid_label(label)) << label;
    }
    // Besides empty, space and quote, a non-ASCII letter must be refused too.
    for (const char* label : {"", "has space", "quote\"", "é"}) {
        EXPECT_FALSE(is_valid_label(label)) << label;
    }
}

TEST(ParseWindowOptions, ReadsTheFieldsTheUiSends) {
    auto options = parse_window_options(
        R"({"label":"oi-analysis","url":"/?view=oi-analysis","title":"OI Analysis","width":1400,
          "height":900,"minWidth":1000,"minHeight":600,"resizable":false,"center":true})");
    // ASSERT stops the test here, so the dereferences below never touch an error value.
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(options->label, "oi-analysis");
    EXPECT_EQ(options->url, "/?view=oi-analysis");
    EXPECT_EQ(options->title, "OI Analysis");
    EXPECT_EQ(options->width, 1400);
    EXPECT_EQ(options->height, 900);
    EXPECT_EQ(options->min_width, 1000);
    EXPECT_EQ(options->min_height, 600);
    EXPECT_FALSE(options->resizable);
    // The JSON key "center" lands in the field named centered.
    EXPECT_TRUE(options->centered);
}

TEST(ParseWindowOptions, RefusesBadRequestsWithAReason) {
    struct Case {
        const char* json;
        const char* reason;
    } cases[] = {
        {R"([1,2])", "must be an object"},
        {R"({"url":"/"})", "missing label"},
        {R"({"label":"x y"})", "invalid window label"},
        {R"({"label":"w","url":"https://evil.example/"})", "must be a path"},
        {R"({"label":"w","width":"wide"})", "width must be a number"},
        {R"({"label":"w","height":-5})", "height is out of range"},
        {R"({"label":"w","width":0})", "size must be positive"},
        {R"({"label":"w","center":"yes"})", "center must be true or false"},
    };
    // Every case must fail, and its message only has to contain the reason text, so the parser may
    // add context around it.
    for (const auto& c : cases) {
        auto parsed = parse_window_options(c.json);
        ASSERT_FALSE(parsed) << c.json;
        EXPECT_NE(parsed.error().message.find(c.reason), std::string::npos)
            << c.json << " -> " << parsed.error().message;
    }
}

}  // namespace
}  // namespace kz
