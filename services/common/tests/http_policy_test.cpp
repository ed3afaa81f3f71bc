/*
 * Checks three request-screening helpers against fixed inputs: host_allowed for the Host header
 * and port, check_origin against the default origin list, and is_json_content_type for media
 * types.
 */
#include "kz/net/http_policy.hpp"

#include <gtest/gtest.h>

using namespace kz::net;

TEST(HostAllowList, OnlyLoopbackNamesWithTheRightPort) {
    struct Case {
        const char* host;
        bool ok;
    };
    // The refused cases are a wrong port, a missing port, a lookalike suffix domain, an empty
    // value and a port with an extra digit, so the whole value must match, not a prefix.
    for (auto c :
         {Case{"127.0.0.1:5001", true}, Case{"localhost:5001", true}, Case{"[::1]:5001", true},
          Case{"127.0.0.1:5002", false}, Case{"127.0.0.1", false}, Case{"evil.example:5001", false},
          Case{"localhost.evil.example:5001", false}, Case{"", false},
          Case{"127.0.0.1:50011", false}}) {
        EXPECT_EQ(host_allowed(c.host, 5001), c.ok) << c.host;
    }
}

TEST(OriginAllowList, ExactMatchOnly) {
    auto allowed = default_allowed_origins();
    // An absent Origin gives None, which differs from Refused; the literal text "null" is a
    // present origin and is refused.
    EXPECT_EQ(check_origin(std::nullopt, allowed), OriginVerdict::None);
    EXPECT_EQ(check_origin("kestrel://localhost", allowed), OriginVerdict::Allowed);
    EXPECT_EQ(check_origin("http://localhost:5173", allowed), OriginVerdict::Allowed);
    EXPECT_EQ(check_origin("http://localhost:5174", allowed), OriginVerdict::Refused);
    EXPECT_EQ(check_origin("null", allowed), OriginVerdict::Refused);
    EXPECT_EQ(check_origin("https://evil.example", allowed), OriginVerdict::Refused);
}

TEST(JsonContentType, AcceptsParametersAndCase) {
    EXPECT_TRUE(is_json_content_type("application/json"));
    EXPECT_TRUE(is_json_content_type("Application/JSON; charset=utf-8"));
    EXPECT_FALSE(is_json_content_type("text/plain"));
    EXPECT_FALSE(is_json_content_type("application/jsonp"));
    EXPECT_FALSE(is_json_content_type(""));
}
