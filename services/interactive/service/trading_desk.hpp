#pragma once
// The service's trading core: one gateway, its store and its event stream behind one
// lock. Every change is written to disk as one transaction and only then announced, so
// a client never sees an order that a crash could take back.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "broker/day_roll.hpp"
#include "broker/paper_broker.hpp"
#include "service/book_store.hpp"

namespace kz::interactive {

// Sends one stream message ({event, data} as JSON text) to every /ws client.
using Publisher = std::function<void(std::string)>;

// One position the caller wants closed. The quantity is never the caller's: it is read
// from the broker's own book when the exit is placed.
struct ExitIntent {
    std::int64_t instrument_id = 0;
    std::string product_type = "NRML";
    std::string time_in_force = "DAY";
    std::string exchange_segment;  // empty: the instrument's own
    broker::OrderKind kind = broker::OrderKind::Market;
    double limit_price = 0.0;
};

struct ExitOutcome {
    std::int64_t instrument_id = 0;
    std::string product_type;
    std::int64_t net = 0;                      // the broker's net position before the exit
    std::string problem;                       // not exited at all, and why
    std::vector<broker::PlaceResult> results;  // one per order placed
};

struct ExitAnswer {
    std::vector<ExitOutcome> exits;
    std::size_t orders = 0;  // orders the exits needed
    std::string refused;     // non-empty: nothing was placed, and why
};

// A page of the order book: the orders changed after a version, oldest change first.
struct OrderBookPage {
    std::vector<broker::Order> orders;
    std::uint64_t version = 0;  // pass back as since_version for the next page
    bool complete = true;       // no later change left after this page
    bool full = false;          // the page starts the whole book over (new day, restart)
    std::string trading_day;
};

// Builds the gateway the desk trades through, told of changes through `events`. Empty:
// the paper broker.
using GatewayFactory =
    std::function<std::unique_ptr<broker::OrderGateway>(broker::BrokerEvents& events)>;

class TradingDesk {
  public:
    TradingDesk(const broker::InstrumentDirectory& instruments, const broker::PriceSource& prices,
                const broker::Clock& clock, BookStore& store, Publisher publish,
                broker::PaperBrokerConfig config, const broker::DayRoll* day_roll = nullptr,
                GatewayFactory gateway = {});
    ~TradingDesk();
    TradingDesk(const TradingDesk&) = delete;
    TradingDesk& operator=(const TradingDesk&) = delete;

    // Places the orders one after the other; each is validated whole on its own.
    std::vector<broker::PlaceResult> place_all(const std::vector<broker::OrderRequest>& requests);
    broker::ActionResult modify(const broker::ModifyRequest& request);
    broker::ActionResult cancel(std::int64_t app_order_id);
    // Closes each named position with market (or the given limit) orders of at most the
    // freeze limit, sized from the broker's book. Places nothing when the exits would need
    // more than `max_orders` orders.
    ExitAnswer exit_positions(const std::vector<ExitIntent>& intents, std::size_t max_orders);
    void on_price(std::int64_t instrument_id);
    // The day roll's periodic check: settlements and square-offs that have come due.
    void on_clock();
    // Runs work on the gateway under the desk's lock and sends what it changed, as an
    // order does: for a remote broker's events, which arrive on their own thread.
    void deliver(const std::function<void(broker::OrderGateway&)>& work);

    [[nodiscard]] std::optional<broker::InstrumentInfo> instrument(std::int64_t id) const;
    [[nodiscard]] nlohmann::json orderbook_answer();  // {success, data: {result: [...]}}
    [[nodiscard]] OrderBookPage orderbook_changes(std::uint64_t since_version, std::size_t limit);
    // {success, data: {result: [...], version, complete, full, trading_day}}
    [[nodiscard]] nlohmann::json orderbook_page_answer(const OrderBookPage& page) const;
    [[nodiscard]] nlohmann::json positions_answer();  // {success, data: {result: {positionList}}}
    [[nodiscard]] nlohmann::json balance_data();
    // orderbook_data and positions_data messages of the current book.
    [[nodiscard]] std::vector<std::string> snapshot_messages();
    // Counts changes of the book, for pacing the snapshots.
    [[nodiscard]] std::uint64_t change_count() const { return changes_.load(); }
    [[nodiscard]] std::string trading_day() const;

  private:
    class Collector;
    template <typename Action>
    auto apply(Action&& action);
    void roll_day_locked();
    void restore_locked();
    void reindex_locked();
    void carry_into_locked(const std::string& day, std::int64_t now_ms);
    nlohmann::json orderbook_answer_locked() const;
    void note_order_changed_locked(std::int64_t app_order_id);
    nlohmann::json positions_answer_locked() const;

    const broker::InstrumentDirectory& instruments_;
    const broker::PriceSource& prices_;
    const broker::Clock& clock_;
    BookStore& store_;
    Publisher publish_;
    broker::PaperBrokerConfig config_;
    const broker::DayRoll* day_roll_;

    mutable std::mutex mutex_;
    std::unique_ptr<Collector> collector_;
    GatewayFactory gateway_factory_;
    std::unique_ptr<broker::OrderGateway> broker_;
    // The same broker when it is the paper one: only a simulated book is rolled and carried
    // by this service (a real broker settles and squares off itself).
    broker::PaperBroker* paper_ = nullptr;
    std::string day_;
    std::atomic<std::uint64_t> changes_{0};
    // Order-book versions: every change of an order gives it the next version, so a
    // reader asks for what changed since the last version it saw.
    std::uint64_t book_version_ = 0;
    std::uint64_t base_version_ = 0;  // versions at or below this belong to an earlier book
    std::unordered_map<std::int64_t, std::uint64_t> order_version_;
    std::map<std::uint64_t, std::int64_t> order_by_version_;
};

}  // namespace kz::interactive
