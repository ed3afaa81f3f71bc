// Earlier days' ticks packed per instrument and day: every tick comes back exactly as it was
// stored, the readers see both forms as one, and the retention period drops whole days.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "history_store.hpp"
#include "tick_pack.hpp"

using namespace kz;
using namespace kz::md;

namespace {

bool same(const TickRow& a, const TickRow& b) {
    // Exact, bit for bit: packing may not round.
    return a.timestamp == b.timestamp && a.price == b.price && a.qty == b.qty &&
           a.total_traded_quantity == b.total_traded_quantity &&
           a.average_traded_price == b.average_traded_price;
}

void expect_same(const std::vector<TickRow>& got, const std::vector<TickRow>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k)
        ASSERT_TRUE(same(got[k], want[k]))
            << "tick " << k << ": " << got[k].timestamp << " " << got[k].price << " vs "
            << want[k].timestamp << " " << want[k].price;
}

TEST(TickPack, GivesBackEveryTickExactly) {
    const std::int64_t t0 = 1'767'584'700'000;
    const std::vector<std::vector<TickRow>> cases{
        {},
        // Option ticks on the 0.05 grid, VWAP in paise, volume growing by the quantity.
        {{t0, 95.05, 65, 65, 95.05},
         {t0 + 10'000, 94.9, 130, 195, 94.95},
         {t0 + 20'000, 101.35, 65, 260, 96.55}},
        // The spot's unrounded level, equal times, a volume that jumps (a restart), a price
        // that falls to zero and a huge one, a time before 1970.
        {{t0, 23456.789123456, 0, 0, 0},
         {t0, 23456.7, 1, 7, 23456.701},
         {t0 + 1, 0.0, 0, 1'000'000'000'000, 0.1 + 0.2},
         {t0 + 2, 1e300, -5, 3, -12.34}},
        {{-1'000, 1.0, 0, 0, 0}},
    };
    for (const auto& ticks : cases) {
        SCOPED_TRACE(ticks.size());
        const auto blob = pack_ticks(ticks);
        std::vector<TickRow> back;
        ASSERT_TRUE(unpack_ticks(blob, back));
        expect_same(back, ticks);
    }

    // Out of order in, time order out; rows of equal time keep their order.
    std::vector<TickRow> back;
    ASSERT_TRUE(unpack_ticks(
        pack_ticks({{t0 + 5, 2, 0, 0, 0}, {t0, 1, 0, 0, 0}, {t0 + 5, 3, 0, 0, 0}}), back));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ((std::vector<double>{back[0].price, back[1].price, back[2].price}),
              (std::vector<double>{1, 2, 3}));
}

TEST(TickPack, RefusesABlobItDidNotWriteWithoutTouchingTheOutput) {
    const std::string good =
        pack_ticks({{1'000, 95.05, 65, 65, 95.05}, {11'000, 94.9, 65, 130, 95}});
    std::vector<std::string> bad{"", std::string(1, '\x02') + good.substr(1),
                                 good.substr(0, good.size() - 1), good + '\x00',
                                 // A count far beyond the bytes that follow.
                                 std::string("\x01\xff\xff\xff\x0f", 5)};
    for (const auto& blob : bad) {
        std::vector<TickRow> out{{7, 7, 7, 7, 7}};
        EXPECT_FALSE(unpack_ticks(blob, out)) << blob.size();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].timestamp, 7);
    }
}

class PackedStore : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kz_md_ticks_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        store_ = std::make_unique<HistoryStore>((dir_ / "md.db").string());
    }
    void TearDown() override {
        store_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::int64_t count(const char* sql) {
        db::Database db((dir_ / "md.db").string());
        auto q = db.prepare(sql);
        return q.step() ? q.column_int(0) : -1;
    }
    std::filesystem::path dir_;
    std::unique_ptr<HistoryStore> store_;
};

Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

TEST_F(PackedStore, ReadersSeeRowsAndPackedDaysAsOne) {
    // Three sessions of two instruments, written by the tick writer as rows.
    const std::vector<Date> days{ymd(2026, 1, 5), ymd(2026, 1, 6), ymd(2026, 1, 7)};
    std::vector<StoredTick> rows;
    for (Date d : days) {
        const auto open = india_ms(d, kSessionOpen);
        for (int k = 0; k < 2250; ++k) {
            const std::int64_t t = open + k * 10'000LL;
            rows.push_back({26000, {t, 23500.0 + k * 0.0137, 0, 0, 0}});
            rows.push_back({40001, {t + 1, 90.0 + (k % 40) * 0.05, 65, 65LL * (k + 1), 95.25}});
        }
    }
    store_->append_ticks(rows);
    const auto whole = [&](std::int64_t id) {
        return store_->ticks(id, india_ms(days[0], std::chrono::minutes(0)),
                             india_ms(ymd(2026, 1, 8), std::chrono::minutes(0)), 1'000'000);
    };
    const auto spot_before = whole(26000);
    const auto option_before = whole(40001);
    ASSERT_EQ(option_before.size(), 3u * 2250u);

    // The day rolls to the 7th: the two earlier days are packed, the 7th stays rows.
    const auto rolled = india_ms(days[2], std::chrono::minutes(0));
    EXPECT_EQ(store_->pack_ticks_before(rolled), 2u * 2u * 2250u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tick_days"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ticks"), 2 * 2250);
    EXPECT_EQ(store_->pack_ticks_before(rolled), 0u);  // nothing twice

    expect_same(whole(26000), spot_before);
    expect_same(whole(40001), option_before);
    // A range that cuts across the packed and the row days, and a limit that keeps the newest.
    const auto cut = store_->ticks(40001, india_ms(days[1], std::chrono::minutes(15 * 60)),
                                   india_ms(days[2], std::chrono::minutes(9 * 60 + 20)), 1'000'000);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.front().timestamp, india_ms(days[1], std::chrono::minutes(15 * 60)) + 1);
    EXPECT_LT(cut.back().timestamp, india_ms(days[2], std::chrono::minutes(9 * 60 + 20)));
    const auto newest = store_->ticks(40001, 0, rolled, 10);
    expect_same(newest, std::vector<TickRow>(option_before.begin() + 2 * 2250 - 10,
                                             option_before.begin() + 2 * 2250));
    EXPECT_TRUE(store_->has_history(40001));
    EXPECT_EQ(store_->tick_instruments_before(rolled), (std::vector<std::int64_t>{26000, 40001}));

    // A late row of a packed day (a clock set back) joins its day's blob, in time order.
    store_->append_ticks(
        {{40001, {india_ms(days[0], std::chrono::minutes(12 * 60)) + 5, 77.7, 65, 1, 80.0}}});
    EXPECT_EQ(store_->pack_ticks_before(rolled), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tick_days"), 4);
    EXPECT_EQ(whole(40001).size(), option_before.size() + 1);

    // Retention: the 5th goes whole once it is older than the period; the 6th stays whole.
    store_->delete_ticks_before(india_ms(days[1], std::chrono::minutes(12 * 60)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tick_days"), 2);
    const auto kept = whole(40001);
    ASSERT_EQ(kept.size(), 2u * 2250u);
    EXPECT_EQ(india_date_of_ms(kept.front().timestamp), days[1]);
}

TEST_F(PackedStore, AnOptionTickPacksIntoAFewBytes) {
    // A session of one option as the paper market records it: prices on the 0.05 grid, the
    // VWAP in paise. Were prices written in full (eight bytes each) this would show.
    std::vector<StoredTick> rows;
    const auto open = india_ms(ymd(2026, 1, 5), kSessionOpen);
    std::int64_t ttq = 0;
    for (int k = 0; k < 4500; ++k) {
        const std::int64_t qty = 65 * (1 + k % 4);
        ttq += qty;
        rows.push_back({40001,
                        {open + k * 5'000LL + k % 3, 90.0 + ((k * 7) % 90) * 0.05, qty, ttq,
                         95.25 + (k % 9) * 0.01}});
    }
    store_->append_ticks(rows);
    ASSERT_EQ(store_->pack_ticks_before(india_ms(ymd(2026, 1, 6), std::chrono::minutes(0))), 4500u);
    db::Database db((dir_ / "md.db").string());
    auto q = db.prepare("SELECT LENGTH(data), count FROM tick_days");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.column_int(1), 4500);
    // Some 8 bytes a tick here (a row is over 40); prices written in full would be over 20.
    EXPECT_LT(static_cast<double>(q.column_int(0)) / 4500.0, 12.0);
}

}  // namespace
