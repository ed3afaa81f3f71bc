#include "service/trading_desk.hpp"

#include <spdlog/spdlog.h>

#include <map>

#include "broker/xts_records.hpp"

namespace kz::interactive {

using nlohmann::json;
using namespace broker;

namespace {
std::string message(const char* event, json data) {
    return json{{"event", event}, {"data", std::move(data)}}.dump();
}
}  // namespace

// Gathers what one operation changed: the rows to write and the messages to send.
class TradingDesk::Collector final : public BrokerEvents {
  public:
    explicit Collector(std::string account) : account_(std::move(account)) {}

    void on_order(const Order& order) override {
        changed_orders_[order.app_order_id] = order;
        messages_.push_back(message("order_update", order_record(order, account_)));
    }
    void on_trade(const Trade& trade, const Order& order) override {
        trades_.push_back(trade);
        messages_.push_back(message("trade_update", trade_record(trade, order, account_)));
    }
    void on_position(const Position& position) override {
        messages_.push_back(message("position_update", position_update_record(position, account_)));
    }

    bool empty() const { return messages_.empty(); }
    void flush(BookStore& store, const std::string& day, const Publisher& publish) {
        if (messages_.empty()) return;
        std::vector<Order> orders;
        orders.reserve(changed_orders_.size());
        for (auto& [id, order] : changed_orders_) orders.push_back(std::move(order));
        store.save(day, orders, trades_);
        for (auto& text : messages_) publish(std::move(text));
        changed_orders_.clear();
        trades_.clear();
        messages_.clear();
    }
    void discard() {
        changed_orders_.clear();
        trades_.clear();
        messages_.clear();
    }

  private:
    std::string account_;
    std::map<std::int64_t, Order> changed_orders_;
    std::vector<Trade> trades_;
    std::vector<std::string> messages_;
};

TradingDesk::TradingDesk(const InstrumentDirectory& instruments, const PriceSource& prices,
                         const Clock& clock, BookStore& store, Publisher publish,
                         PaperBrokerConfig config, GatewayFactory gateway)
    : instruments_(instruments),
      prices_(prices),
      clock_(clock),
      store_(store),
      publish_(std::move(publish)),
      config_(std::move(config)),
      collector_(std::make_unique<Collector>(config_.account_id)),
      gateway_factory_(std::move(gateway)) {
    std::lock_guard lock(mutex_);
    restore_locked();
}

TradingDesk::~TradingDesk() = default;

void TradingDesk::restore_locked() {
    day_ = india_date(clock_.now_ms());
    broker_ = gateway_factory_ ? gateway_factory_(*collector_)
                               : std::make_unique<PaperBroker>(instruments_, prices_, clock_,
                                                               *collector_, config_);
    auto book = store_.load(day_);
    const auto orders = book.orders.size();
    const auto trades = book.trades.size();
    broker_->restore(std::move(book.orders), book.trades);
    ++changes_;
    if (orders > 0) {
        spdlog::info("restored today's book ({}): {} orders, {} trades", day_, orders, trades);
    }
}

void TradingDesk::roll_day_locked() {
    if (india_date(clock_.now_ms()) == day_) return;
    // A new trading day starts with an empty book, as at a broker.
    spdlog::info("new trading day: starting a fresh book");
    restore_locked();
}

template <typename Action>
auto TradingDesk::apply(Action&& action) {
    roll_day_locked();
    auto result = action(*broker_);
    try {
        if (!collector_->empty()) ++changes_;
        collector_->flush(store_, day_, publish_);
    } catch (const std::exception& e) {
        // The book on disk no longer matches memory: reload what was committed rather
        // than carry on with state that a restart would lose.
        spdlog::error("could not save the order book: {}", e.what());
        collector_->discard();
        restore_locked();
        throw;
    }
    return result;
}

std::vector<PlaceResult> TradingDesk::place_all(const std::vector<OrderRequest>& requests) {
    std::lock_guard lock(mutex_);
    return apply([&](OrderGateway& broker) { return broker.place_all(requests); });
}

ActionResult TradingDesk::modify(const ModifyRequest& request) {
    std::lock_guard lock(mutex_);
    return apply([&](OrderGateway& broker) { return broker.modify(request); });
}

ActionResult TradingDesk::cancel(std::int64_t app_order_id) {
    std::lock_guard lock(mutex_);
    return apply([&](OrderGateway& broker) { return broker.cancel(app_order_id); });
}

void TradingDesk::on_price(std::int64_t instrument_id) {
    std::lock_guard lock(mutex_);
    if (!broker_->has_open_orders(instrument_id)) return;
    apply([&](OrderGateway& broker) {
        broker.on_price(instrument_id);
        return 0;
    });
}

void TradingDesk::deliver(const std::function<void(OrderGateway&)>& work) {
    std::lock_guard lock(mutex_);
    apply([&](OrderGateway& broker) {
        work(broker);
        return 0;
    });
}

std::optional<InstrumentInfo> TradingDesk::instrument(std::int64_t id) const {
    return instruments_.find(id);
}

json TradingDesk::orderbook_answer_locked() const {
    json list = json::array();
    for (const auto& order : broker_->orders())
        list.push_back(order_record(order, config_.account_id));
    return {{"success", true}, {"data", {{"result", std::move(list)}}}};
}

json TradingDesk::positions_answer_locked() const {
    json list = json::array();
    for (const auto& position : broker_->positions()) {
        list.push_back(position_record(position, prices_.last_price(position.instrument_id),
                                       config_.account_id));
    }
    return {{"success", true}, {"data", {{"result", {{"positionList", std::move(list)}}}}}};
}

json TradingDesk::orderbook_answer() {
    std::lock_guard lock(mutex_);
    roll_day_locked();
    return orderbook_answer_locked();
}

json TradingDesk::positions_answer() {
    std::lock_guard lock(mutex_);
    roll_day_locked();
    return positions_answer_locked();
}

json TradingDesk::balance_data() {
    std::lock_guard lock(mutex_);
    roll_day_locked();
    return balance_record(broker_->balance());
}

std::vector<std::string> TradingDesk::snapshot_messages() {
    // Copy under the lock, render outside it: a large book must not hold up orders.
    std::vector<Order> orders;
    std::vector<Position> positions;
    {
        std::lock_guard lock(mutex_);
        roll_day_locked();
        orders = broker_->orders();
        positions = broker_->positions();
    }
    json order_list = json::array();
    for (const auto& order : orders) order_list.push_back(order_record(order, config_.account_id));
    json position_list = json::array();
    for (const auto& position : positions) {
        position_list.push_back(position_record(
            position, prices_.last_price(position.instrument_id), config_.account_id));
    }
    json book = {{"success", true}, {"data", {{"result", std::move(order_list)}}}};
    json held = {{"success", true},
                 {"data", {{"result", {{"positionList", std::move(position_list)}}}}}};
    return {json{{"event", "orderbook_data"}, {"data", std::move(book)}}.dump(),
            json{{"event", "positions_data"}, {"data", std::move(held)}}.dump()};
}

std::string TradingDesk::trading_day() const {
    std::lock_guard lock(mutex_);
    return day_;
}

}  // namespace kz::interactive
