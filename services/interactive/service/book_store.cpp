/*
 * Keeps one trading day's orders and trades in SQLite as JSON text records, each row keyed by its
 * day. The encode and decode pairs define the stored form. save upserts that form in a single
 * transaction, and read decodes it back in a fixed order, skipping any record that no longer
 * decodes. load also purges every other day before reading, while has_rows and last_day_before
 * only inspect which days exist.
 */
#include "service/book_store.hpp"

#include <nlohmann/json.hpp>

namespace kz::interactive {

using nlohmann::json;
using namespace broker;

// Enums are stored as their to_text words, and decode_order reads back exactly these keys, so
// renaming a key here makes every stored order unreadable.
std::string encode_order(const Order& o) {
    return json{{"app_order_id", o.app_order_id},
                {"exchange_order_id", o.exchange_order_id},
                {"instrument_id", o.instrument_id},
                {"exchange_segment", o.exchange_segment},
                {"trading_symbol", o.trading_symbol},
                {"side", to_text(o.side)},
                {"kind", to_text(o.kind)},
                {"quantity", o.quantity},
                {"filled_quantity", o.filled_quantity},
                {"average_price", o.average_price},
                {"limit_price", o.limit_price},
                {"stop_price", o.stop_price},
                {"triggered", o.triggered},
                {"product_type", o.product_type},
                {"time_in_force", o.time_in_force},
                {"order_tag", o.order_tag},
                {"status", to_text(o.status)},
                {"cancel_reject_reason", o.cancel_reject_reason},
                {"blocked_margin", o.blocked_margin},
                {"created_ms", o.created_ms},
                {"updated_ms", o.updated_ms},
                {"exchange_ms", o.exchange_ms}}
        .dump();
}

std::optional<Order> decode_order(const std::string& text) {
    // With no callback and exceptions turned off, unparsable text yields a discarded value that is
    // not an object, so it returns nullopt instead of throwing.
    const auto j = json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    try {
        Order o;
        // at() throws on a missing key and get() throws on a wrong type; the catch below turns
        // either into nullopt, so one bad field drops the whole record.
        o.app_order_id = j.at("app_order_id").get<std::int64_t>();
        o.exchange_order_id = j.at("exchange_order_id").get<std::string>();
        o.instrument_id = j.at("instrument_id").get<std::int64_t>();
        o.exchange_segment = j.at("exchange_segment").get<std::string>();
        o.trading_symbol = j.at("trading_symbol").get<std::string>();
        const auto side = side_from_text(j.at("side").get<std::string>());
        const auto kind = kind_from_text(j.at("kind").get<std::string>());
        const auto status = status_from_text(j.at("status").get<std::string>());
        // A side, kind or status word that the from_text functions do not recognise also rejects
        // the record.
        if (!side || !kind || !status) return std::nullopt;
        o.side = *side;
        o.kind = *kind;
        o.status = *status;
        o.quantity = j.at("quantity").get<std::int64_t>();
        o.filled_quantity = j.at("filled_quantity").get<std::int64_t>();
        o.average_price = j.at("average_price").get<double>();
        o.limit_price = j.at("limit_price").get<double>();
        o.stop_price = j.at("stop_price").get<double>();
        o.triggered = j.at("triggered").get<bool>();
        o.product_type = j.at("product_type").get<std::string>();
        o.time_in_force = j.at("time_in_force").get<std::string>();
        o.order_tag = j.at("order_tag").get<std::string>();
        o.cancel_reject_reason = j.at("cancel_reject_reason").get<std::string>();
        o.blocked_margin = j.at("blocked_margin").get<double>();
        o.created_ms = j.at("created_ms").get<std::int64_t>();
        o.updated_ms = j.at("updated_ms").get<std::int64_t>();
        o.exchange_ms = j.at("exchange_ms").get<std::int64_t>();
        return o;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::string encode_trade(const Trade& t) {
    return json{{"execution_id", t.execution_id},   {"app_order_id", t.app_order_id},
                {"instrument_id", t.instrument_id}, {"side", to_text(t.side)},
                {"quantity", t.quantity},           {"price", t.price},
                {"product_type", t.product_type},   {"time_ms", t.time_ms}}
        .dump();
}

// Same rules as decode_order: bad JSON, a missing or mistyped field, or an unknown side all give
// nullopt.
std::optional<Trade> decode_trade(const std::string& text) {
    const auto j = json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    try {
        Trade t;
        t.execution_id = j.at("execution_id").get<std::string>();
        t.app_order_id = j.at("app_order_id").get<std::int64_t>();
        t.instrument_id = j.at("instrument_id").get<std::int64_t>();
        const auto side = side_from_text(j.at("side").get<std::string>());
        if (!side) return std::nullopt;
        t.side = *side;
        t.quantity = j.at("quantity").get<std::int64_t>();
        t.price = j.at("price").get<double>();
        t.product_type = j.at("product_type").get<std::string>();
        t.time_ms = j.at("time_ms").get<std::int64_t>();
        return t;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Tables are created only if absent, so reopening an existing file keeps its rows.
BookStore::BookStore(const std::string& path) : db_(path) {
    // WAL with NORMAL sync: a killed process never loses a committed order; only a power
    // cut can cost the last moments, which a paper book can bear.
    db_.exec("PRAGMA synchronous=NORMAL");
    // The key (trading_day, app_order_id) holds one row per order per day, and saving an order
    // again overwrites its row.
    db_.exec(
        "CREATE TABLE IF NOT EXISTS orders ("
        " trading_day TEXT NOT NULL, app_order_id INTEGER NOT NULL, record TEXT NOT NULL,"
        " PRIMARY KEY (trading_day, app_order_id))");
    // Trades are unique per day by execution_id, and seq records the order in which they were
    // stored so read can replay them.
    db_.exec(
        "CREATE TABLE IF NOT EXISTS trades ("
        " trading_day TEXT NOT NULL, seq INTEGER NOT NULL, execution_id TEXT NOT NULL,"
        " record TEXT NOT NULL, PRIMARY KEY (trading_day, execution_id))");
}

// The purge is committed in its own transaction before today's rows are read.
DayBook BookStore::load(const std::string& trading_day) {
    {
        db::Transaction tx(db_);
        db_.prepare("DELETE FROM orders WHERE trading_day <> ?1").bind(1, trading_day).run();
        db_.prepare("DELETE FROM trades WHERE trading_day <> ?1").bind(1, trading_day).run();
        tx.commit();
    }
    return read(trading_day);
}

bool BookStore::has_rows(const std::string& trading_day) {
    // UNION ALL with LIMIT 1 stops at the first matching row in either table, so step() is true
    // exactly when the day has rows.
    auto q = db_.prepare(
        "SELECT 1 FROM orders WHERE trading_day = ?1 UNION ALL "
        "SELECT 1 FROM trades WHERE trading_day = ?1 LIMIT 1");
    q.bind(1, trading_day);
    return q.step();
}

std::optional<std::string> BookStore::last_day_before(const std::string& trading_day) {
    // Day texts are ISO dates, so text order is date order.
    auto q = db_.prepare(
        "SELECT MAX(d) FROM (SELECT trading_day AS d FROM orders WHERE trading_day < ?1 "
        "UNION ALL SELECT trading_day FROM trades WHERE trading_day < ?1)");
    q.bind(1, trading_day);
    // MAX over no rows still returns one row holding NULL, hence the null check: a store holding
    // only today's rows gives nullopt.
    if (!q.step() || q.column_is_null(0)) return std::nullopt;
    return q.column_text(0);
}

// Orders come back by app_order_id and trades by seq; a row that fails to decode is skipped
// without notice.
DayBook BookStore::read(const std::string& trading_day) {
    DayBook book;
    auto orders =
        db_.prepare("SELECT record FROM orders WHERE trading_day = ?1 ORDER BY app_order_id");
    orders.bind(1, trading_day);
    while (orders.step()) {
        if (auto o = decode_order(orders.column_text(0))) book.orders.push_back(std::move(*o));
    }
    auto trades = db_.prepare("SELECT record FROM trades WHERE trading_day = ?1 ORDER BY seq");
    trades.bind(1, trading_day);
    while (trades.step()) {
        if (auto t = decode_trade(trades.column_text(0))) book.trades.push_back(std::move(*t));
    }
    return book;
}

void BookStore::save(const std::string& trading_day, const std::vector<Order>& orders,
                     const std::vector<Trade>& trades) {
    // With nothing to write, no transaction is opened.
    if (orders.empty() && trades.empty()) return;
    db::Transaction tx(db_);
    if (!orders.empty()) {
        auto put = db_.prepare(
            "INSERT OR REPLACE INTO orders (trading_day, app_order_id, record) VALUES (?1, ?2, "
            "?3)");
        for (const auto& o : orders) {
            // The one prepared statement is rebound and rerun for each order.
            put.bind(1, trading_day).bind(2, o.app_order_id).bind(3, encode_order(o));
            put.run();
        }
    }
    if (!trades.empty()) {
        auto put = db_.prepare(
            "INSERT OR REPLACE INTO trades (trading_day, seq, execution_id, record)"
            " VALUES (?1, (SELECT COALESCE(MAX(seq), 0) + 1 FROM trades WHERE trading_day = ?1), "
            "?2, ?3)");
        for (const auto& t : trades) {
            put.bind(1, trading_day).bind(2, t.execution_id).bind(3, encode_trade(t));
            put.run();
        }
    }
    // Orders and trades commit together, so a failure part way leaves neither in the file.
    tx.commit();
}

}  // namespace kz::interactive
