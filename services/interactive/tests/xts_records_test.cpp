/*
 * Checks the JSON records built from broker orders and positions: times are shown as India
 * wall-clock text (day-month-year with seconds) or as an ISO date, and each record uses its own
 * field spellings. For example, the position list says ExchangeInstrumentId while the position
 * update says ExchangeInstrumentID.
 */
#include "broker/xts_records.hpp"

#include <gtest/gtest.h>

namespace kz::broker {
namespace {

TEST(XtsRecords, TimesAreIndiaWallClockInDayMonthYear) {
    // 2025-12-15 06:00:00 UTC is 11:30 in India; 20:00 UTC is already the next day there.
    EXPECT_EQ(india_time_text(1'765'778'400'000), "15-12-2025 11:30:00");
    // The date is taken in India time, so the 20:00 UTC instant on the next line falls on the
    // 16th, not the 15th.
    EXPECT_EQ(india_date(1'765'778'400'000), "2025-12-15");
    EXPECT_EQ(india_date(1'765'828'800'000), "2025-12-16");
}

TEST(XtsRecords, OrderCarriesTheBrokerFieldNames) {
    Order o;
    o.app_order_id = 1000007;
    o.instrument_id = 43512;
    o.exchange_segment = "NSEFO";
    o.trading_symbol = "NIFTY 23DEC2025 CE 24000";
    o.side = Side::Sell;
    o.kind = OrderKind::StopLimit;
    o.quantity = 130;
    o.filled_quantity = 65;
    o.average_price = 101.25;
    o.limit_price = 99.5;
    o.stop_price = 100;
    o.product_type = "NRML";
    o.time_in_force = "DAY";
    o.status = OrderStatus::PartiallyFilled;
    o.created_ms = 1'765'778'400'000;
    o.updated_ms = o.created_ms + 1000;
    o.exchange_ms = o.updated_ms;
    // LeavesQuantity should be 130 ordered minus 65 filled, which is 65. ExchangeTransactTime and
    // LastUpdateDateTime come from updated_ms, one second after created_ms, so both read 11:30:01.
    const auto j = order_record(o, "PAPER01");
    EXPECT_EQ(j["AppOrderID"], 1000007);
    EXPECT_EQ(j["OrderStatus"], "PartiallyFilled");
    EXPECT_EQ(j["OrderSide"], "SELL");
    EXPECT_EQ(j["OrderType"], "StopLimit");
    EXPECT_EQ(j["OrderQuantity"], 130);
    EXPECT_EQ(j["LeavesQuantity"], 65);
    EXPECT_EQ(j["OrderAverageTradedPrice"], 101.25);
    EXPECT_EQ(j["OrderPrice"], 99.5);
    EXPECT_EQ(j["OrderStopPrice"], 100.0);
    EXPECT_EQ(j["ExchangeInstrumentID"], 43512);
    EXPECT_EQ(j["TradingSymbol"], "NIFTY 23DEC2025 CE 24000");
    EXPECT_EQ(j["OrderGeneratedDateTime"], "15-12-2025 11:30:00");
    EXPECT_EQ(j["ExchangeTransactTime"], "15-12-2025 11:30:01");
    EXPECT_EQ(j["LastUpdateDateTime"], "15-12-2025 11:30:01");
    EXPECT_EQ(j["CancelRejectReason"], "");
}

TEST(XtsRecords, PositionAndPositionUpdateUseTheirOwnSpellings) {
    Position p;
    p.instrument_id = 43512;
    p.product_type = "NRML";
    p.trading_symbol = "NIFTY 23DEC2025 PE 24000";
    p.buy_quantity = 65;
    p.buy_value = 65 * 100.0;
    p.sell_quantity = 195;
    p.sell_value = 195 * 120.0;
    // Buying 65 at 100 and selling 195 at 120 leaves a net of -130. The 65 matched units give a
    // realized 65 × (120 − 100) = 1300. The short 130 marked at 110 gives an unrealized 130 × (120
    // − 110) = 1300.
    const auto list = position_record(p, 110.0, "PAPER01");
    EXPECT_EQ(list["ExchangeInstrumentId"], 43512);
    EXPECT_EQ(list["Quantity"], -130);
    EXPECT_EQ(list["OpenBuyQuantity"], 65);
    EXPECT_EQ(list["OpenSellQuantity"], 195);
    EXPECT_EQ(list["ActualBuyAveragePrice"], 100.0);
    EXPECT_EQ(list["ActualSellAveragePrice"], 120.0);
    EXPECT_EQ(list["RealizedMTM"], 1300.0);
    EXPECT_EQ(list["UnrealizedMTM"], 1300.0);

    const auto update = position_update_record(p, "PAPER01");
    EXPECT_EQ(update["StatisticsLevel"], "ParentLevel");
    EXPECT_EQ(update["ExchangeInstrumentID"], 43512);
    EXPECT_EQ(update["LongPosition"], 65);
    EXPECT_EQ(update["ShortPosition"], 195);
    EXPECT_EQ(update["NetPosition"], -130);
    EXPECT_EQ(update["BuyAveragePrice"], 100.0);
    EXPECT_EQ(update["SellAveragePrice"], 120.0);
}

}  // namespace
}  // namespace kz::broker
