/*
 * Keeps the service's stored market data in one SQL database: the contract master, one-minute
 * candles and the days they cover, raw ticks, ticks packed into blobs per India day, OI history
 * and daily OI baselines. Every member takes mutex_ for its whole run, and writes of several rows
 * run inside one db::Transaction. Ticks arrive as rows through append_ticks. pack_ticks_before
 * later moves older rows into tick_days, ticks() reads and merges both stores, and
 * delete_ticks_before trims both.
 */
#include "history_store.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "tick_pack.hpp"

namespace kz::md {

namespace {
constexpr std::int64_t kDayMs = 86'400'000;
}  // namespace

// Reads every packed day that overlaps [from_ms, to_ms), in day order, and appends only the ticks
// inside the range. A blob that fails to unpack is logged and skipped, and the read goes on.
// ticks() calls this while holding the store's mutex.
void read_packed_ticks(db::Database& db, std::int64_t id, std::int64_t from_ms, std::int64_t to_ms,
                       std::vector<TickRow>& out) {
    // last_ts >= from and first_ts < to select exactly the days whose span meets the range.
    auto q = db.prepare(
        "SELECT data FROM tick_days WHERE instrument_id = ? AND last_ts >= ? AND first_ts < ? "
        "ORDER BY day_start");
    q.bind_all(id, from_ms, to_ms);
    std::vector<TickRow> day;
    while (q.step()) {
        day.clear();
        if (!unpack_ticks(q.column_blob(0), day)) {
            spdlog::error("[STORAGE] packed ticks of instrument {} unreadable; skipped", id);
            continue;
        }
        for (const auto& t : day)
            if (t.timestamp >= from_ms && t.timestamp < to_ms) out.push_back(t);
    }
}

// Each table and index is created only when missing, so opening an existing file keeps its data.
HistoryStore::HistoryStore(const std::string& path) : db_(path) {
    db_.exec(R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS master(
  instrument_id INTEGER PRIMARY KEY, underlying TEXT NOT NULL, segment TEXT NOT NULL,
  expiry TEXT NOT NULL, strike REAL NOT NULL, option_type TEXT NOT NULL,
  trading_symbol TEXT NOT NULL, lot_size INTEGER NOT NULL, freeze_limit INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS master_by_expiry ON master(underlying, expiry, strike);
CREATE TABLE IF NOT EXISTS candles(
  instrument_id INTEGER NOT NULL, ts INTEGER NOT NULL, open REAL, high REAL, low REAL,
  close REAL, volume INTEGER, vwap REAL, PRIMARY KEY(instrument_id, ts)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS candle_days(
  instrument_id INTEGER NOT NULL, day TEXT NOT NULL, PRIMARY KEY(instrument_id, day)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS ticks(
  instrument_id INTEGER NOT NULL, ts INTEGER NOT NULL, price REAL NOT NULL, qty INTEGER NOT NULL,
  ttq INTEGER NOT NULL, atp REAL NOT NULL);
CREATE INDEX IF NOT EXISTS ticks_by_instrument ON ticks(instrument_id, ts);
CREATE TABLE IF NOT EXISTS tick_days(
  instrument_id INTEGER NOT NULL, day_start INTEGER NOT NULL, first_ts INTEGER NOT NULL,
  last_ts INTEGER NOT NULL, count INTEGER NOT NULL, data BLOB NOT NULL,
  PRIMARY KEY(instrument_id, day_start)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS oi_history(
  instrument_id INTEGER NOT NULL, ts INTEGER NOT NULL, oi INTEGER NOT NULL,
  PRIMARY KEY(instrument_id, ts)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS oi_baseline(
  day TEXT NOT NULL, instrument_id INTEGER NOT NULL, expiry TEXT NOT NULL, oi INTEGER NOT NULL,
  ltp REAL NOT NULL, ts INTEGER NOT NULL, PRIMARY KEY(day, instrument_id)) WITHOUT ROWID;
)sql");
}

void HistoryStore::save_master(const std::vector<market::OptionContract>& contracts,
                               Date generated_on) {
    std::lock_guard lock(mutex_);
    db::Transaction tx(db_);
    // The master is replaced whole, together with its date, in one transaction.
    db_.exec("DELETE FROM master");
    auto ins = db_.prepare(
        "INSERT INTO master(instrument_id, underlying, segment, expiry, strike, option_type, "
        "trading_symbol, lot_size, freeze_limit) VALUES(?,?,?,?,?,?,?,?,?)");
    for (const auto& c : contracts) {
        // Any index other than Nifty is stored as SENSEX; contract_row maps the text back the same
        // way.
        const std::string underlying = c.index == market::Index::Nifty ? "NIFTY" : "SENSEX";
        ins.bind_all(c.id, std::string_view(underlying), std::string_view(c.segment),
                     std::string_view(to_iso(c.expiry)), c.strike, market::to_string(c.type),
                     std::string_view(c.trading_symbol), c.lot_size, c.freeze_limit)
            .run();
    }
    db_.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES('master_date', ?)")
        .bind_all(std::string_view(to_iso(generated_on)))
        .run();
    tx.commit();
}

std::int64_t HistoryStore::master_count() {
    std::lock_guard lock(mutex_);
    auto q = db_.prepare("SELECT COUNT(*) FROM master");
    return q.step() ? q.column_int(0) : 0;
}

std::optional<Date> HistoryStore::master_date() {
    std::lock_guard lock(mutex_);
    auto q = db_.prepare("SELECT value FROM meta WHERE key = 'master_date'");
    if (!q.step()) return std::nullopt;
    // A stored date that does not parse gives nullopt, just like a missing one.
    return parse_iso(q.column_text(0));
}

std::vector<std::string> HistoryStore::master_underlyings() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    auto q = db_.prepare("SELECT DISTINCT underlying FROM master ORDER BY underlying");
    while (q.step()) out.push_back(q.column_text(0));
    return out;
}

std::vector<Date> HistoryStore::master_expiries(const std::string& underlying) {
    std::lock_guard lock(mutex_);
    std::vector<Date> out;
    // Dates are stored as ISO text, so sorting the text sorts the dates. Values that do not parse
    // are skipped.
    auto q = db_.prepare("SELECT DISTINCT expiry FROM master WHERE underlying = ? ORDER BY expiry");
    q.bind_all(std::string_view(underlying));
    while (q.step()) {
        if (auto d = parse_iso(q.column_text(0))) out.push_back(*d);
    }
    return out;
}

std::optional<std::pair<double, double>> HistoryStore::master_strike_range(
    const std::string& underlying, Date expiry) {
    std::lock_guard lock(mutex_);
    auto q = db_.prepare(
        "SELECT MIN(strike), MAX(strike), COUNT(*) FROM master WHERE underlying = ? AND expiry = "
        "?");
    q.bind_all(std::string_view(underlying), std::string_view(to_iso(expiry)));
    // MIN and MAX over no rows still return one row of nulls, so the count decides whether the
    // expiry exists.
    if (!q.step() || q.column_int(2) == 0) return std::nullopt;
    return std::make_pair(q.column_double(0), q.column_double(1));
}

std::vector<double> HistoryStore::master_strikes(const std::string& underlying, Date expiry,
                                                 double min, double max) {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    auto q = db_.prepare(
        "SELECT DISTINCT strike FROM master WHERE underlying = ? AND expiry = ? AND strike >= ? "
        "AND strike <= ? ORDER BY strike");
    // The bounds are inclusive, and DISTINCT merges the CE and PE rows of a strike into one.
    q.bind_all(std::string_view(underlying), std::string_view(to_iso(expiry)), min, max);
    while (q.step()) out.push_back(q.column_double(0));
    return out;
}

void HistoryStore::save_subscription(const nlohmann::json& subscription) {
    std::lock_guard lock(mutex_);
    db_.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES('subscription', ?)")
        .bind_all(std::string_view(subscription.dump()))
        .run();
}

std::optional<nlohmann::json> HistoryStore::load_subscription() {
    std::lock_guard lock(mutex_);
    auto q = db_.prepare("SELECT value FROM meta WHERE key = 'subscription'");
    if (!q.step()) return std::nullopt;
    // Parses without exceptions, so a corrupt stored value reads as no subscription.
    auto j = nlohmann::json::parse(q.column_text(0), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

bool HistoryStore::master_contains(std::int64_t id) {
    std::lock_guard lock(mutex_);
    auto q = db_.prepare("SELECT 1 FROM master WHERE instrument_id = ?");
    q.bind_all(id);
    return q.step();
}

namespace {
// The column order matches the indices that contract_row reads.
constexpr const char* kMasterColumns =
    "instrument_id, underlying, segment, expiry, strike, option_type, trading_symbol, lot_size, "
    "freeze_limit";

// Reads only the first result row. A row whose expiry or option type does not parse counts as
// absent.
std::optional<market::OptionContract> contract_row(db::Statement& q) {
    if (!q.step()) return std::nullopt;
    const auto expiry = parse_iso(q.column_text(3));
    const auto type = market::parse_option_type(q.column_text(5));
    if (!expiry || !type) return std::nullopt;
    return market::OptionContract{
        .id = q.column_int(0),
        .index = q.column_text(1) == "SENSEX" ? market::Index::Sensex : market::Index::Nifty,
        .segment = q.column_text(2),
        .expiry = *expiry,
        .strike = q.column_double(4),
        .type = *type,
        .lot_size = static_cast<int>(q.column_int(7)),
        .freeze_limit = static_cast<int>(q.column_int(8)),
        .trading_symbol = q.column_text(6)};
}
}  // namespace

std::optional<market::OptionContract> HistoryStore::master_contract(std::int64_t id) {
    std::lock_guard lock(mutex_);
    const auto sql =
        std::string("SELECT ") + kMasterColumns + " FROM master WHERE instrument_id = ?";
    auto q = db_.prepare(sql.c_str());
    q.bind_all(id);
    return contract_row(q);
}

std::optional<market::OptionContract> HistoryStore::master_contract(const std::string& underlying,
                                                                    Date expiry, double strike,
                                                                    market::OptionType type) {
    std::lock_guard lock(mutex_);
    const auto sql = std::string("SELECT ") + kMasterColumns +
                     " FROM master WHERE underlying = ? AND expiry = ? AND strike = ? AND "
                     "option_type = ?";
    auto q = db_.prepare(sql.c_str());
    // The strike is compared as an exact REAL, and only the first matching row is used.
    q.bind_all(std::string_view(underlying), std::string_view(to_iso(expiry)), strike,
               market::to_string(type));
    return contract_row(q);
}

bool HistoryStore::has_history(std::int64_t id) {
    std::lock_guard lock(mutex_);
    auto candles = db_.prepare("SELECT 1 FROM candle_days WHERE instrument_id = ? LIMIT 1");
    candles.bind_all(id);
    // Checks candle days, then raw ticks, then packed ticks, and stops at the first hit.
    if (candles.step()) return true;
    auto ticks = db_.prepare("SELECT 1 FROM ticks WHERE instrument_id = ? LIMIT 1");
    ticks.bind_all(id);
    if (ticks.step()) return true;
    auto packed = db_.prepare("SELECT 1 FROM tick_days WHERE instrument_id = ? LIMIT 1");
    packed.bind_all(id);
    return packed.step();
}

bool HistoryStore::has_candle_day(std::int64_t id, Date day) {
    std::lock_guard lock(mutex_);
    auto q = db_.prepare("SELECT 1 FROM candle_days WHERE instrument_id = ? AND day = ?");
    q.bind_all(id, std::string_view(to_iso(day)));
    return q.step();
}

void HistoryStore::save_candle_day(std::int64_t id, Date day, const std::vector<Candle>& candles) {
    std::lock_guard lock(mutex_);
    db::Transaction tx(db_);
    // INSERT OR REPLACE lets a day be saved again over the same timestamps. The candle_days row
    // written afterwards is what has_candle_day looks for.
    auto ins = db_.prepare(
        "INSERT OR REPLACE INTO candles(instrument_id, ts, open, high, low, close, volume, vwap) "
        "VALUES(?,?,?,?,?,?,?,?)");
    for (const auto& c : candles) {
        ins.bind_all(id, c.timestamp, c.open, c.high, c.low, c.close, c.volume, c.vwap).run();
    }
    db_.prepare("INSERT OR REPLACE INTO candle_days(instrument_id, day) VALUES(?, ?)")
        .bind_all(id, std::string_view(to_iso(day)))
        .run();
    tx.commit();
}

std::vector<Candle> HistoryStore::candles(std::int64_t id, std::int64_t from_ms,
                                          std::int64_t to_ms) {
    std::lock_guard lock(mutex_);
    std::vector<Candle> out;
    auto q = db_.prepare(
        "SELECT ts, open, high, low, close, volume, vwap FROM candles WHERE instrument_id = ? "
        "AND ts >= ? AND ts < ? ORDER BY ts");
    q.bind_all(id, from_ms, to_ms);
    while (q.step()) {
        out.push_back(Candle{q.column_int(0), q.column_double(1), q.column_double(2),
                             q.column_double(3), q.column_double(4), q.column_int(5),
                             q.column_double(6)});
    }
    return out;
}

std::optional<double> HistoryStore::last_close_before(std::int64_t id, std::int64_t before_ms) {
    std::lock_guard lock(mutex_);
    auto q = db_.prepare(
        "SELECT close FROM candles WHERE instrument_id = ? AND ts < ? ORDER BY ts DESC LIMIT 1");
    q.bind_all(id, before_ms);
    if (!q.step()) return std::nullopt;
    return q.column_double(0);
}

void HistoryStore::append_ticks(const std::vector<StoredTick>& ticks) {
    // An empty batch returns before taking the lock or opening a transaction.
    if (ticks.empty()) return;
    std::lock_guard lock(mutex_);
    db::Transaction tx(db_);
    auto ins = db_.prepare(
        "INSERT INTO ticks(instrument_id, ts, price, qty, ttq, atp) VALUES(?,?,?,?,?,?)");
    for (const auto& t : ticks) {
        ins.bind_all(t.instrument_id, t.tick.timestamp, t.tick.price, t.tick.qty,
                     t.tick.total_traded_quantity, t.tick.average_traded_price)
            .run();
    }
    tx.commit();
}

std::vector<TickRow> HistoryStore::ticks(std::int64_t id, std::int64_t from_ms, std::int64_t to_ms,
                                         std::size_t limit) {
    std::lock_guard lock(mutex_);
    // Packed earlier days first, then the rows not packed yet; the newest `limit` of them all.
    std::vector<TickRow> out;
    read_packed_ticks(db_, id, from_ms, to_ms, out);
    const std::size_t packed = out.size();
    // The newest `limit` ticks, returned oldest first.
    auto q = db_.prepare(
        "SELECT ts, price, qty, ttq, atp FROM (SELECT rowid AS r, ts, price, qty, ttq, atp FROM "
        "ticks WHERE instrument_id = ? AND ts >= ? AND ts < ? ORDER BY ts DESC, r DESC LIMIT ?) "
        "ORDER BY ts, r");
    // rowid breaks ties between equal timestamps, so rows keep their insertion order.
    q.bind_all(id, from_ms, to_ms, static_cast<std::int64_t>(limit));
    while (q.step()) {
        out.push_back(TickRow{q.column_int(0), q.column_double(1), q.column_int(2), q.column_int(3),
                              q.column_double(4)});
    }
    // Without packed ticks the SQL limit alone gives the answer. Packed ticks are not bounded by
    // it, so everything is merged by timestamp and the oldest are cut until the newest limit
    // remain; e.g. 900 packed plus 300 rows with limit 1000 drops the oldest 200.
    if (packed > 0) {
        // stable_sort keeps equal timestamps in their order, with packed ticks ahead of rows.
        std::stable_sort(out.begin(), out.end(), [](const TickRow& a, const TickRow& b) {
            return a.timestamp < b.timestamp;
        });
        if (out.size() > limit)
            out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(limit));
    }
    return out;
}

// Rows are visited oldest first, so each instrument's entry ends up as its latest raw tick since
// from_ms. Packed days are not read.
std::map<std::int64_t, TickRow> HistoryStore::last_ticks_since(std::int64_t from_ms) {
    std::lock_guard lock(mutex_);
    std::map<std::int64_t, TickRow> out;
    auto q = db_.prepare(
        "SELECT instrument_id, ts, price, qty, ttq, atp FROM ticks WHERE ts >= ? ORDER BY ts, "
        "rowid");
    q.bind_all(from_ms);
    while (q.step()) {
        out[q.column_int(0)] = TickRow{q.column_int(1), q.column_double(2), q.column_int(3),
                                       q.column_int(4), q.column_double(5)};
    }
    return out;
}

std::vector<std::int64_t> HistoryStore::tick_instruments_before(std::int64_t before_ms) {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> out;
    // ?1 appears twice but is bound once. UNION also removes ids found in both tables.
    auto q = db_.prepare(
        "SELECT instrument_id FROM ticks WHERE ts < ?1 UNION SELECT instrument_id FROM tick_days "
        "WHERE first_ts < ?1 ORDER BY 1");
    q.bind_all(before_ms);
    while (q.step()) out.push_back(q.column_int(0));
    return out;
}

void HistoryStore::delete_ticks_before(std::int64_t before_ms) {
    std::lock_guard lock(mutex_);
    db::Transaction tx(db_);
    db_.prepare("DELETE FROM ticks WHERE ts < ?").bind_all(before_ms).run();
    // Whole days only: a packed day is kept while any of its ticks is within the period.
    db_.prepare("DELETE FROM tick_days WHERE last_ts < ?").bind_all(before_ms).run();
    tx.commit();
}

// Returns the number of raw rows moved into blobs.
std::size_t HistoryStore::pack_ticks_before(std::int64_t before_ms) {
    std::vector<std::int64_t> ids;
    {
        std::lock_guard lock(mutex_);
        // The instrument list is taken under a short lock, and each instrument is then packed
        // under its own lock and transaction.
        auto q = db_.prepare("SELECT DISTINCT instrument_id FROM ticks WHERE ts < ?");
        q.bind_all(before_ms);
        while (q.step()) ids.push_back(q.column_int(0));
    }
    std::size_t packed = 0;
    // One instrument per transaction: readers and the tick writer wait for one at most.
    for (auto id : ids) {
        std::lock_guard lock(mutex_);
        db::Transaction tx(db_);
        std::vector<TickRow> rows;
        auto q = db_.prepare(
            "SELECT ts, price, qty, ttq, atp FROM ticks WHERE instrument_id = ? AND ts < ? "
            "ORDER BY ts, rowid");
        q.bind_all(id, before_ms);
        while (q.step())
            rows.push_back(TickRow{q.column_int(0), q.column_double(1), q.column_int(2),
                                   q.column_int(3), q.column_double(4)});
        // By India day: a day's blob is what the session source and the charts ask for.
        for (std::size_t k = 0; k < rows.size();) {
            // The rows are in timestamp order, so the rows that share the India day of rows[k]
            // form one contiguous group ending at end.
            const auto day_start =
                india_ms(india_date_of_ms(rows[k].timestamp), std::chrono::minutes(0));
            std::size_t end = k;
            while (end < rows.size() && rows[end].timestamp < day_start + kDayMs) ++end;
            std::vector<TickRow> day;
            // Ticks packed earlier for the same day (a clock set back, a second roll) stay,
            // ahead of the newer rows.
            auto old =
                db_.prepare("SELECT data FROM tick_days WHERE instrument_id = ? AND day_start = ?");
            old.bind_all(id, day_start);
            // With no stored blob, day stays empty. A readable one is merged with the new rows
            // before they are re-sorted.
            if (old.step() && !unpack_ticks(old.column_blob(0), day)) {
                // Never overwrite what cannot be read: this day's new rows stay as rows.
                spdlog::error(
                    "[STORAGE] packed ticks of instrument {} unreadable; day left as rows", id);
                k = end;
                continue;
            }
            day.insert(day.end(), rows.begin() + static_cast<std::ptrdiff_t>(k),
                       rows.begin() + static_cast<std::ptrdiff_t>(end));
            std::stable_sort(day.begin(), day.end(), [](const TickRow& a, const TickRow& b) {
                return a.timestamp < b.timestamp;
            });
            const auto blob = pack_ticks(day);
            auto ins = db_.prepare(
                "INSERT OR REPLACE INTO tick_days(instrument_id, day_start, first_ts, last_ts, "
                "count, data) VALUES(?,?,?,?,?,?)");
            // The group always has at least one row, so front and back exist.
            ins.bind_all(id, day_start, day.front().timestamp, day.back().timestamp,
                         static_cast<std::int64_t>(day.size()));
            ins.bind_blob(6, blob);
            ins.run();
            // The group's rows are deleted by their timestamp span. All of this instrument's rows
            // in that span were read under the same lock, so exactly the packed rows go.
            db_.prepare("DELETE FROM ticks WHERE instrument_id = ? AND ts >= ? AND ts <= ?")
                .bind_all(id, rows[k].timestamp, rows[end - 1].timestamp)
                .run();
            packed += end - k;
            k = end;
        }
        tx.commit();
    }
    return packed;
}

void HistoryStore::append_oi(const std::vector<OiPoint>& points) {
    if (points.empty()) return;
    std::lock_guard lock(mutex_);
    db::Transaction tx(db_);
    auto ins =
        db_.prepare("INSERT OR REPLACE INTO oi_history(instrument_id, ts, oi) VALUES(?,?,?)");
    // INSERT OR REPLACE keeps one OI per instrument and time: the last one written.
    for (const auto& p : points) ins.bind_all(p.instrument_id, p.time, p.oi).run();
    tx.commit();
}

std::map<std::int64_t, std::vector<OiPoint>> HistoryStore::oi_history(
    const std::vector<std::int64_t>& ids, std::int64_t from_ms) {
    std::lock_guard lock(mutex_);
    std::map<std::int64_t, std::vector<OiPoint>> out;
    auto q = db_.prepare(
        "SELECT ts, oi FROM oi_history WHERE instrument_id = ? AND ts >= ? ORDER BY ts");
    // One statement is reused for each id through reset. Every requested id gets an entry, empty
    // when it has no points.
    for (auto id : ids) {
        q.bind_all(id, from_ms);
        auto& list = out[id];
        while (q.step()) list.push_back(OiPoint{id, q.column_int(0), q.column_int(1)});
        q.reset();
    }
    return out;
}

std::map<std::int64_t, std::int64_t> HistoryStore::last_oi_since(std::int64_t from_ms) {
    std::lock_guard lock(mutex_);
    std::map<std::int64_t, std::int64_t> out;
    // Ordered by time, so each instrument ends with its latest OI since from_ms.
    auto q = db_.prepare("SELECT instrument_id, oi FROM oi_history WHERE ts >= ? ORDER BY ts");
    q.bind_all(from_ms);
    while (q.step()) out[q.column_int(0)] = q.column_int(1);
    return out;
}

void HistoryStore::save_baseline_if_absent(Date day, const std::vector<BaselineEntry>& entries) {
    std::lock_guard lock(mutex_);
    db::Transaction tx(db_);
    // INSERT OR IGNORE keeps the first baseline saved for a day and instrument, and later calls do
    // not change it.
    auto ins = db_.prepare(
        "INSERT OR IGNORE INTO oi_baseline(day, instrument_id, expiry, oi, ltp, ts) "
        "VALUES(?,?,?,?,?,?)");
    const std::string d = to_iso(day);
    for (const auto& e : entries) {
        ins.bind_all(std::string_view(d), e.instrument_id, std::string_view(e.expiry), e.oi, e.ltp,
                     e.timestamp)
            .run();
    }
    tx.commit();
}

std::vector<BaselineEntry> HistoryStore::baseline(Date day) {
    std::lock_guard lock(mutex_);
    std::vector<BaselineEntry> out;
    auto q = db_.prepare(
        "SELECT instrument_id, expiry, oi, ltp, ts FROM oi_baseline WHERE day = ? ORDER BY "
        "expiry, instrument_id");
    q.bind_all(std::string_view(to_iso(day)));
    while (q.step()) {
        out.push_back(BaselineEntry{q.column_int(0), q.column_text(1), q.column_int(2),
                                    q.column_double(3), q.column_int(4)});
    }
    return out;
}

std::string HistoryStore::integrity_check() {
    std::lock_guard lock(mutex_);
    return db_.integrity_check();
}

}  // namespace kz::md
