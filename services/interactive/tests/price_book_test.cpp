/*
 * Checks how stream messages become price ticks and how the price book and snapshot pacer judge
 * freshness and timing. prices_from_stream_message turns one parsed message into an ordered list
 * of ticks. PriceBook keeps the latest tick per instrument and reads time from an injected
 * broker::Clock, so tests move time by editing StepClock::now. SnapshotPacer is given a change
 * counter and a time and answers whether a snapshot should go out now.
 */
#include "service/price_book.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz::interactive {
namespace {

using nlohmann::json;
using ::testing::ElementsAreArray;

// One table row: a label for SCOPED_TRACE, a raw message, and the ticks expected in exactly that
// order.
struct Case {
    const char* name;
    const char* message;
    std::vector<PriceTick> ticks;
};

TEST(PricesFromStream, TakesTheLatestPriceFromEveryPriceCarryingEvent) {
    // The full-chain row gives ticks in a fixed order: spot, then the first chain, then the
    // second. A spot of 0, a price of 0 and a null price add nothing, and expiry keys never appear
    // in a tick. The empty rows show what is dropped: prices of zero or below, prices given as
    // text, events with no price, an unknown index, an id no integer can hold, and messages with
    // no data or that are not an object. Ids given as text are still read.
    const Case cases[] = {
        {"touchline",
         R"({"event":"touchline","data":{"exchange_instrument_id":43512,"last_traded_price":101.5,"last_traded_quantity":65}})",
         {{43512, 101.5}}},
        {"delta",
         R"({"event":"option_chain_delta","data":{"index":"nifty","expiry":"2025-12-23","strike":24000,"option_type":"CE","price":88.05,"instrument_id":43512}})",
         {{43512, 88.05}}},
        {"spot nifty",
         R"({"event":"spot_update","data":{"index":"nifty","spot":24012.35}})",
         {{26000, 24012.35}}},
        {"spot sensex",
         R"({"event":"spot_update","data":{"index":"sensex","spot":80100}})",
         {{26065, 80100}}},
        {"full chain",
         R"({"event":"option_chain_update","data":{"nifty_spot":24000,"sensex_spot":0,
           "nifty_option_chains":{"2025-12-23":[{"strike":24000,"ce_id":11,"pe_id":12,"ce_price":90.5,"pe_price":80},
                                                 {"strike":24050,"ce_id":13,"pe_id":14,"ce_price":0,"pe_price":null}]},
           "sensex_option_chains":{"2025-12-18":[{"strike":80000,"ce_id":21,"pe_id":22,"ce_price":300,"pe_price":250.25}]}}})",
         {{26000, 24000}, {11, 90.5}, {12, 80}, {21, 300}, {22, 250.25}}},
        {"id as text",
         R"({"event":"touchline","data":{"exchange_instrument_id":"43512","last_traded_price":5}})",
         {{43512, 5}}},
        {"zero price is no price",
         R"({"event":"option_chain_delta","data":{"instrument_id":43512,"price":0}})",
         {}},
        {"negative price",
         R"({"event":"touchline","data":{"exchange_instrument_id":1,"last_traded_price":-2}})",
         {}},
        {"price as text",
         R"({"event":"touchline","data":{"exchange_instrument_id":1,"last_traded_price":"5"}})",
         {}},
        {"oi carries no price",
         R"({"event":"oi_update","data":{"instrument_id":43512,"open_interest":100}})",
         {}},
        {"unknown index",
         R"({"event":"spot_update","data":{"index":"banknifty","spot":50000}})",
         {}},
        {"id beyond any integer",
         R"({"event":"touchline","data":{"exchange_instrument_id":1e300,"last_traded_price":5}})",
         {}},
        {"no data", R"({"event":"touchline"})", {}},
        {"not an object", R"([1,2])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no callback and exceptions turned off, parse returns a discarded value on bad text
        // instead of throwing.
        const auto message = json::parse(c.message, nullptr, false);
        // Default SpotIds are used; the spot rows show them giving nifty id 26000 and sensex id
        // 26065.
        EXPECT_THAT(prices_from_stream_message(message, SpotIds{}), ElementsAreArray(c.ticks));
    }
}

// A clock that moves only when a test adds to now, so each limit can be crossed to the exact
// millisecond.
class StepClock final : public broker::Clock {
  public:
    std::int64_t now_ms() const override { return now; }
    std::int64_t now = 1'765'778'400'000;
};

// update returns true only when the stored price differs from the new one: a repeat of 10.0 gives
// false, and 10.05 gives true.
TEST(PriceBook, KeepsTheLatestAndTellsWhetherItChanged) {
    StepClock clock;
    PriceBook book(clock);
    EXPECT_FALSE(book.last_price(7));
    EXPECT_TRUE(book.update({7, 10.0}));
    EXPECT_FALSE(book.update({7, 10.0}));
    EXPECT_TRUE(book.update({7, 10.05}));
    EXPECT_DOUBLE_EQ(*book.last_price(7), 10.05);
}

// Two limits apply. Feed silence over max_age_ms makes every price stale. A price older than
// max_quiet_age_ms goes stale even while other messages keep arriving. Traced from T: live at
// T+5000 and stale at T+5001 from silence. The tick for 8 at T+5001 brings 7 back. 7 is still live
// at T+29001 and stale at T+30001 from age.
TEST(PriceBook, APriceIsLiveWhileTheFeedConfirmsItAndStaleTheMomentTheFeedDrops) {
    StepClock clock;
    PriceBook book(clock, {.max_age_ms = 5000, .max_quiet_age_ms = 30000});
    EXPECT_FALSE(book.is_live(7));  // never seen
    book.update({7, 10.0});
    book.update({8, 20.0});
    clock.now += 5000;
    EXPECT_TRUE(book.is_live(7));
    clock.now += 1;
    // Nothing at all from the feed for over 5 s: stale, though the price is still known.
    EXPECT_FALSE(book.is_live(7));
    EXPECT_DOUBLE_EQ(*book.last_price(7), 10.0);
    // The feed flows (other prices move) while 7 does not: it stays live for a while...
    book.update({8, 20.05});
    EXPECT_TRUE(book.is_live(7));
    clock.now += 24000;
    book.note_feed_message();
    EXPECT_TRUE(book.is_live(7));
    // ...but not forever: a contract the feed stopped carrying goes stale.
    clock.now += 1000;
    book.note_feed_message();
    EXPECT_FALSE(book.is_live(7));
    // The same price arriving again makes it live, and that counts as news.
    EXPECT_TRUE(book.update({7, 10.0}));
    EXPECT_TRUE(book.is_live(7));
    EXPECT_FALSE(book.update({7, 10.0}));

    // A disconnect makes every price stale at once, however fresh.
    book.mark_all_stale();
    EXPECT_FALSE(book.is_live(7));
    EXPECT_FALSE(book.is_live(8));
    // mark_all_stale also clears the silence reading, so feed_silence_ms has no value to report.
    EXPECT_FALSE(book.feed_silence_ms());
    clock.now += 1;
    // After the mark, a fresh tick brings back only its own instrument; 8 stays stale even though
    // the feed is flowing again.
    EXPECT_TRUE(book.update({7, 10.0}));
    EXPECT_TRUE(book.is_live(7));
    EXPECT_FALSE(book.is_live(8));
}

}  // namespace
}  // namespace kz::interactive

#include "service/snapshot_pacer.hpp"

namespace kz::interactive {
namespace {

// The pacer sends once changes have been quiet for 100 ms, and sends anyway when 1000 ms is
// reached during constant change. Counter 0 means nothing has changed yet. A counter seen before
// and already sent is never due again.
TEST(SnapshotPacer, SendsWhenChangesSettleAndAtLeastEveryMaxWaitUnderLoad) {
    using std::chrono::milliseconds;
    SnapshotPacer pacer(milliseconds(100), milliseconds(1000));
    const SnapshotPacer::Time t0{};
    EXPECT_FALSE(pacer.due(0, t0));
    EXPECT_FALSE(pacer.due(1, t0));                      // just changed
    EXPECT_FALSE(pacer.due(1, t0 + milliseconds(50)));   // not quiet yet
    EXPECT_TRUE(pacer.due(1, t0 + milliseconds(100)));   // quiet for 100 ms
    EXPECT_FALSE(pacer.due(1, t0 + milliseconds(500)));  // nothing new
    // A change every 50 ms never settles, yet a snapshot goes out after a second.
    int sent = 0;
    // Thirty changes land 50 ms apart from 1050 to 2500 ms, so the 100 ms quiet period never
    // arrives. Over that 1450 ms span the 1000 ms ceiling forces exactly one send.
    for (int k = 1; k <= 30; ++k) sent += pacer.due(1 + k, t0 + milliseconds(1000 + 50 * k));
    EXPECT_EQ(sent, 1);
}

}  // namespace
}  // namespace kz::interactive
