#pragma once
// The day's orders and trades on disk (SQLite, WAL), so that a restart keeps the book.
// Rows carry their India trading day; only today's rows are ever read back.

#include <optional>
#include <string>
#include <vector>

#include "broker/types.hpp"
#include "kz/sqlite.hpp"

namespace kz::interactive {

struct DayBook {
    std::vector<broker::Order> orders;  // by AppOrderID
    std::vector<broker::Trade> trades;  // in execution order
};

class BookStore {
  public:
    // Opens or creates the file; ":memory:" for tests.
    explicit BookStore(const std::string& path);

    // Drops the rows of every other day and returns today's book.
    DayBook load(const std::string& trading_day);
    // One day's book, leaving every row in place.
    DayBook read(const std::string& trading_day);
    bool has_rows(const std::string& trading_day);
    // The newest day before `trading_day` that has rows: the book a new day carries from.
    std::optional<std::string> last_day_before(const std::string& trading_day);
    // Writes the changed orders and the new trades as one transaction.
    void save(const std::string& trading_day, const std::vector<broker::Order>& orders,
              const std::vector<broker::Trade>& trades);

  private:
    db::Database db_;
};

// Storage form of the records (our own field names, not the broker's wire form).
std::string encode_order(const broker::Order& order);
std::optional<broker::Order> decode_order(const std::string& text);
std::string encode_trade(const broker::Trade& trade);
std::optional<broker::Trade> decode_trade(const std::string& text);

}  // namespace kz::interactive
