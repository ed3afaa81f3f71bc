// The broker's touchline and open-interest records as the feed reads them: the quick pass and
// the general JSON reader must read every text alike, whether it is the broker's usual form,
// an unusual one the quick pass hands on, or no record at all.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "xts/record_fields.hpp"

using kz::md::xts::read_record;
using kz::md::xts::read_record_general;
using kz::md::xts::RecordFields;

namespace {

// Bitwise equal (so 0 and -0, or a lost digit, both show).
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const RecordFields::Values& a, const RecordFields::Values& b) {
    return same(a.ltp, b.ltp) && same(a.last_qty, b.last_qty) &&
           same(a.last_qty_misspelt, b.last_qty_misspelt) && a.has_misspelt == b.has_misspelt &&
           same(a.total_qty, b.total_qty) && same(a.avg_price, b.avg_price);
}

::testing::AssertionResult read_alike(const std::string& text) {
    const auto quick = read_record(text);
    const auto general = read_record_general(text);
    if (quick.has_value() != general.has_value())
        return ::testing::AssertionFailure()
               << (quick ? "only the quick pass read " : "only the general reader read ") << text;
    if (!quick) return ::testing::AssertionSuccess();
    if (!same(quick->id, general->id) || !same(quick->oi, general->oi) ||
        quick->has_touchline != general->has_touchline || !same(quick->top, general->top) ||
        !same(quick->touchline, general->touchline))
        return ::testing::AssertionFailure() << "read differently: " << text;
    return ::testing::AssertionSuccess();
}

// The record the broker double streams, as the socket hands it over.
const std::string kTouchline =
    R"({"MessageCode":1501,"ExchangeSegment":2,"ExchangeInstrumentID":41001,)"
    R"("ExchangeTimeStamp":1450000003,"Touchline":{"LastTradedPrice":120.15,)"
    R"("LastTradedQunatity":65,"TotalTradedQuantity":1003,"AverageTradedPrice":118.00,)"
    R"("Open":118.00,"High":121.00,"Low":117.00,"Close":118.00,)"
    R"("BidInfo":{"Price":120.10,"Size":650},"AskInfo":{"Price":120.20,"Size":650}}})";

}  // namespace

TEST(XtsRecord, TheBrokersUsualFormIsReadFieldByField) {
    const auto r = read_record(kTouchline);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 41001);
    ASSERT_TRUE(r->has_touchline);
    EXPECT_EQ(r->touch().ltp, 120.15);
    EXPECT_TRUE(r->touch().has_misspelt);
    EXPECT_EQ(r->touch().last_qty_misspelt, 65);
    EXPECT_EQ(r->touch().total_qty, 1003);
    EXPECT_EQ(r->touch().avg_price, 118.0);
    EXPECT_TRUE(read_alike(kTouchline));
}

TEST(XtsRecord, TheQuickPassAndTheGeneralReaderAgreeOnOddAndBrokenTexts) {
    const char* cases[] = {
        // numbers at the edges of what a whole number or a double holds
        R"({"ExchangeInstrumentID":9223372036854775807,"OpenInterest":9223372036854775808})",
        R"({"ExchangeInstrumentID":18446744073709551616,"OpenInterest":-9223372036854775809})",
        R"({"ExchangeInstrumentID":-0,"OpenInterest":-0.0,"LastTradedPrice":1E+2})",
        R"({"LastTradedPrice":1e999,"OpenInterest":1e-999})",
        R"({"LastTradedPrice":0.1e1,"TotalTradedQuantity":123456789012345678901234567890})",
        // not JSON numbers
        R"({"LastTradedPrice":01})",
        R"({"LastTradedPrice":1.})",
        R"({"LastTradedPrice":.5})",
        R"({"LastTradedPrice":+1})",
        R"({"LastTradedPrice":1e})",
        R"({"LastTradedPrice":-})",
        R"({"LastTradedPrice":NaN})",
        R"({"LastTradedPrice":inf})",
        R"({"LastTradedPrice":0x10})",
        // texts: separators, escapes, characters outside ASCII, control characters
        R"({"LastTradedPrice":"1,120.50","OpenInterest":" 12 500 "})",
        R"({"LastTradedPrice":"12\u0030","OpenInterest":"1\"2"})",
        R"({"Last\u0054radedPrice":5,"ExchangeInstrumentID":41001})",
        "{\"LastTradedPrice\":\"5\xC3\xA9\",\"OpenInterest\":7}",
        "{\"LastTradedPrice\":\"5\xFF\"}",
        "{\"LastTradedPrice\":\"5\t\"}",
        // nesting where numbers are expected, the Touchline in every shape
        R"({"LastTradedPrice":[1,{"LastTradedPrice":2}],"OpenInterest":{"OpenInterest":3}})",
        R"({"Touchline":{"LastTradedPrice":4,"Touchline":{"LastTradedPrice":5}}})",
        R"({"Touchline":[{"LastTradedPrice":6}],"LastTradedPrice":7})",
        R"({"Touchline":{"LastTradedPrice":8},"Touchline":9})",
        R"({"Touchline":{"LastTradedQunatity":{}},"TotalTradedQuantity":true})",
        R"({"X":{"Touchline":{"LastTradedPrice":10}},"LastTradedPrice":null,"OpenInterest":false})",
        // repeated keys, white space, empty records
        R"({"LastTradedPrice":1,"LastTradedPrice":2})",
        " \t\r\n{ \"OpenInterest\" : 3 } \n",
        "{}",
        "{ }",
        // no record at all, or a broken one
        "",
        " ",
        "[]",
        "[{\"OpenInterest\":1}]",
        "\"{}\"",
        "12",
        "null",
        "{",
        "}",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\":1,}",
        "{,}",
        "{\"a\":1}}",
        "{\"a\":1} x",
        "{\"a\":[1,]}",
        "{\"a\":tru}",
        "{\"a\":nul}",
        "{'a':1}",
        "{\"a\":1 \"b\":2}",
    };
    for (const char* c : cases) EXPECT_TRUE(read_alike(c));

    // Deep nesting, past where the quick pass hands over.
    std::string deep = R"({"OpenInterest":5,"a":)";
    for (int i = 0; i < 40; ++i) deep += "[";
    for (int i = 0; i < 40; ++i) deep += "]";
    EXPECT_TRUE(read_alike(deep + "}"));
    EXPECT_TRUE(read_alike(deep));
}

TEST(XtsRecord, TheQuickPassAndTheGeneralReaderAgreeOnMutatedRecords) {
    // The broker's record with bytes changed, dropped and repeated: a fixed seed, so a
    // disagreement found once is found again.
    std::mt19937 random(20);
    const std::string alphabet = "{}[]\",:.-+eE0123456789 tfnul\\\x01\xC3\xA9xyzLastTradedPrice";
    for (int round = 0; round < 20000; ++round) {
        std::string text = kTouchline;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const auto at = random() % text.size();
            switch (random() % 3) {
                case 0:
                    text[at] = alphabet[random() % alphabet.size()];
                    break;
                case 1:
                    text.erase(at, 1 + random() % 3);
                    break;
                default:
                    text.insert(at, text.substr(at, 1 + random() % 8));
                    break;
            }
        }
        ASSERT_TRUE(read_alike(text)) << "round " << round;
    }
}
