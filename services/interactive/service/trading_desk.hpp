#pragma once
// The service's trading core: one gateway, its store and its event stream behind one
// lock. Every change is written to disk as one transaction and only then announced, so
// a client never sees an order that a crash could take back.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "broker/paper_broker.hpp"
#include "service/book_store.hpp"

namespace kz::interactive {

// Sends one stream message ({event, data} as JSON text) to every /ws client.
using Publisher = std::function<void(std::string)>;

// Builds the gateway the desk trades through, told of changes through `events`. Empty:
// the paper broker.
using GatewayFactory =
    std::function<std::unique_ptr<broker::OrderGateway>(broker::BrokerEvents& events)>;

class TradingDesk {
  public:
    TradingDesk(const broker::InstrumentDirectory& instruments, const broker::PriceSource& prices,
                const broker::Clock& clock, BookStore& store, Publisher publish,
                broker::PaperBrokerConfig config, GatewayFactory gateway = {});
    ~TradingDesk();
    TradingDesk(const TradingDesk&) = delete;
    TradingDesk& operator=(const TradingDesk&) = delete;

    // Places the orders one after the other; each is validated whole on its own.
    std::vector<broker::PlaceResult> place_all(const std::vector<broker::OrderRequest>& requests);
    broker::ActionResult modify(const broker::ModifyRequest& request);
    broker::ActionResult cancel(std::int64_t app_order_id);
    void on_price(std::int64_t instrument_id);
    // Runs work on the gateway under the desk's lock and sends what it changed, as an
    // order does: for a remote broker's events, which arrive on their own thread.
    void deliver(const std::function<void(broker::OrderGateway&)>& work);

    [[nodiscard]] std::optional<broker::InstrumentInfo> instrument(std::int64_t id) const;
    [[nodiscard]] nlohmann::json orderbook_answer();  // {success, data: {result: [...]}}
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
    nlohmann::json orderbook_answer_locked() const;
    nlohmann::json positions_answer_locked() const;

    const broker::InstrumentDirectory& instruments_;
    const broker::PriceSource& prices_;
    const broker::Clock& clock_;
    BookStore& store_;
    Publisher publish_;
    broker::PaperBrokerConfig config_;

    mutable std::mutex mutex_;
    std::unique_ptr<Collector> collector_;
    GatewayFactory gateway_factory_;
    std::unique_ptr<broker::OrderGateway> broker_;
    std::string day_;
    std::atomic<std::uint64_t> changes_{0};
};

}  // namespace kz::interactive
