// Broker records in the forms an XTS broker sends them, read into the service's records and
// written back out in the contract's forms.
#include "broker/xts_gateway.hpp"

#include <gtest/gtest.h>

#include "broker/xts_records.hpp"

using namespace kz::broker;
using nlohmann::json;

// The raw record uses comma-grouped numbers held as text, a mixed-case side and two different time
// layouts. order_record writes plain numbers, an upper-case side and day-first times back out.
TEST(XtsRecords, AwkwardOrderFormsComeOutInTheContractsForms) {
    const json raw = {{"AppOrderID", "1001"},
                      {"ExchangeInstrumentID", 40001},
                      {"ExchangeSegment", "NSEFO"},
                      {"OrderSide", "Sell"},
                      {"OrderType", "Limit"},
                      {"OrderQuantity", "1,300"},
                      {"CumulativeQuantity", 650},
                      {"OrderPrice", "2,853.50"},
                      {"OrderAverageTradedPrice", "2,853.55"},
                      {"OrderStatus", "PartiallyFilled"},
                      {"ProductType", "NRML"},
                      {"OrderGeneratedDateTime", "15-12-2025 10:15:30"},
                      {"LastUpdateDateTime", "2025-12-15T10:15:31.250"},
                      {"ExchangeTransactTime", "15-12-2025 10:15:31"}};
    const auto order = order_from_xts(raw);
    ASSERT_TRUE(order);
    // ASSERT_TRUE above ends the test when parsing fails, so *order is only read when a value is
    // present.
    const auto out = order_record(*order, "ACC");
    EXPECT_EQ(out["AppOrderID"], 1001);
    EXPECT_EQ(out["OrderSide"], "SELL");
    EXPECT_EQ(out["OrderQuantity"], 1300);
    EXPECT_EQ(out["OrderPrice"], 2853.5);
    EXPECT_EQ(out["OrderAverageTradedPrice"], 2853.55);
    // Derived rather than copied: 1300 ordered minus 650 cumulative leaves 650.
    EXPECT_EQ(out["LeavesQuantity"], 650);
    EXPECT_EQ(out["OrderGeneratedDateTime"], "15-12-2025 10:15:30");
    // The ISO input with a .250 fraction is written back in day-first form to whole seconds.
    EXPECT_EQ(out["LastUpdateDateTime"], "15-12-2025 10:15:31");

    // A record that names no order, or an unknown side, is not guessed at.
    for (const char* drop : {"AppOrderID", "ExchangeInstrumentID", "OrderSide"}) {
        json partial = raw;
        partial.erase(drop);
        EXPECT_FALSE(order_from_xts(partial)) << drop;
    }
    json sideways = raw;
    sideways["OrderSide"] = "Short";
    EXPECT_FALSE(order_from_xts(sideways));

    // Numbers no id can be (beyond int64, or not finite) name no order either.
    for (const json& id : {json(1e30), json("-1e300"), json("nan")}) {
        json absurd = raw;
        absurd["AppOrderID"] = id;
        EXPECT_FALSE(order_from_xts(absurd)) << id.dump();
        absurd = raw;
        absurd["ExchangeInstrumentID"] = id;
        EXPECT_FALSE(order_from_xts(absurd)) << id.dump();
    }
}

TEST(XtsRecords, TimesInEveryFormTheBrokerUsesAreIndiaTime) {
    const std::int64_t ten_fifteen = 1765773900000;  // 2025-12-15 10:15:00 IST
    // All four good forms name the same instant: day-first text, ISO text, ISO with 250 ms (adding
    // 250), and whole seconds, where 1765773900 × 1000 equals ten_fifteen. An impossible day, a
    // number too large, words and empty text all give no time.
    const std::pair<json, std::optional<std::int64_t>> cases[] = {
        {"15-12-2025 10:15:00", ten_fifteen},
        {"2025-12-15T10:15:00", ten_fifteen},
        {"2025-12-15T10:15:00.250", ten_fifteen + 250},
        {1765773900, ten_fifteen},
        {"32-12-2025 10:15:00", std::nullopt},
        {1e300, std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(xts_time_ms(in), out) << in.dump();
}

// The two forms differ in id case and type, in quantity keys, and in whether they give totals or
// averages. Both must give net 130 − 65 = 65 and buy average 13000 / 130 = 100. Realized is (110 −
// 100) × 65 = 650, where the book's sell average is 7150 / 65 = 110.
TEST(XtsRecords, PositionsFromTheBookAndFromTheSocketAgree) {
    const json book = {{"ExchangeInstrumentId", "40001"}, {"ProductType", "NRML"},
                       {"OpenBuyQuantity", "130"},        {"OpenSellQuantity", "65"},
                       {"BuyAmount", "13,000.00"},        {"SellAmount", "7,150.00"}};
    const json event = {{"ExchangeInstrumentID", 40001}, {"ProductType", "NRML"},
                        {"LongPosition", 130},           {"ShortPosition", 65},
                        {"BuyAveragePrice", "100.00"},   {"SellAveragePrice", "110"}};
    for (const auto& r : {book, event}) {
        const auto p = position_from_xts(r);
        ASSERT_TRUE(p) << r.dump();
        EXPECT_EQ(p->instrument_id, 40001);
        EXPECT_EQ(p->net(), 65);
        EXPECT_DOUBLE_EQ(p->buy_average(), 100.0);
        EXPECT_DOUBLE_EQ(p->realized(), 650.0);
    }
}

// The record sits inside BalanceList. With lakh grouping, "9,87,654.50" still reads as 987654.5,
// and clientID becomes account_id.
TEST(XtsRecords, BalanceReadsTheRmsLimitsWithIndianDigitGrouping) {
    const json result = {
        {"BalanceList",
         {{{"limitHeader", {{"clientID", "C1"}}},
           {"limitObject",
            {{"RMSSubLimits",
              {{"netMarginAvailable", "9,87,654.50"}, {"marginUtilized", "12,345.50"}}}}}}}}};
    const auto b = balance_from_xts(result);
    EXPECT_DOUBLE_EQ(b.net_margin_available, 987654.5);
    EXPECT_DOUBLE_EQ(b.margin_utilized, 12345.5);
    EXPECT_EQ(b.account_id, "C1");
}

TEST(XtsRecords, BalanceOfAnOddShapeReadsAsZerosInsteadOfFailing) {
    // Each record once failed the whole balance request with a JSON type error.
    const json cases[] = {
        {{"limitObject", 5}},
        {{"limitObject", {{"RMSSubLimits", "none"}}}},
        {{"limitHeader", {{"clientID", 5}}}, {"netMarginAvailable", "10"}},
        {{"limitHeader", "C1"}},
        {{"BalanceList", {7}}},
        json::array({1, 2}),
    };
    for (const auto& record : cases) {
        Balance b;
        // b is built before the call, so it can be checked whether or not the assignment would
        // have thrown.
        ASSERT_NO_THROW(b = balance_from_xts(record)) << record.dump();
        EXPECT_DOUBLE_EQ(b.margin_utilized, 0.0) << record.dump();
    }
    // In the flat record, a top-level netMarginAvailable is still read, and a numeric clientID
    // comes out as the text "5".
    EXPECT_DOUBLE_EQ(balance_from_xts(cases[2]).net_margin_available, 10.0);
    EXPECT_EQ(balance_from_xts(cases[2]).account_id, "5");
}
