/*
 * Exercises target parsing, which decodes percent escapes and plus signs in the query, and router
 * dispatch, whose error answers are JSON bodies with success false and a message.
 */
#include "kz/net/router.hpp"

#include <gtest/gtest.h>

using namespace kz::net;

TEST(ParseTarget, DecodesPathAndQuery) {
    // A key with no equals sign, like flag, reads as an empty value rather than as absent.
    auto r = parse_target(Verb::get,
                          "/master/strikes?underlying=NIFTY&expiry=23%3A12%3A2025&x=a+b&flag");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, "/master/strikes");
    EXPECT_EQ(r->query_value("expiry"), "23:12:2025");
    EXPECT_EQ(r->query_value("x"), "a b");
    EXPECT_EQ(r->query_value("flag"), "");
    EXPECT_FALSE(r->query_value("missing"));
    // A bad or truncated percent escape rejects the whole target.
    EXPECT_FALSE(parse_target(Verb::get, "/a?x=%zz"));
    EXPECT_FALSE(parse_target(Verb::get, "/a?x=%2"));
}

TEST(Router, MatchesParamsAndAnswers404And405) {
    Router router;
    router.get("/get_ohlc/{id}", [](const Request& r) {
        return Response::json({{"id", *r.param("id")}});
    });
    // The throwing handler must become a 500 answer instead of escaping from dispatch.
    router.post("/thing", [](const Request&) -> Response { throw std::runtime_error("boom"); });

    auto ok = router.dispatch(*parse_target(Verb::get, "/get_ohlc/123?start_date=x"));
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(nlohmann::json::parse(ok.body)["id"], "123");

    struct Case {
        Verb verb;
        const char* target;
        unsigned status;
    };
    // A path whose segment count differs from the pattern is 404; a known path under another verb
    // is 405.
    for (auto c : {Case{Verb::get, "/get_ohlc", 404}, Case{Verb::get, "/get_ohlc/1/2", 404},
                   Case{Verb::post, "/get_ohlc/1", 405}, Case{Verb::get, "/nope", 404},
                   Case{Verb::post, "/thing", 500}}) {
        auto res = router.dispatch(*parse_target(c.verb, c.target));
        EXPECT_EQ(res.status, c.status) << c.target;
        auto body = nlohmann::json::parse(res.body);
        EXPECT_EQ(body["success"], false);
        EXPECT_TRUE(body["message"].is_string());
    }
}
