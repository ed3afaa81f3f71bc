/*
 * Serialises every order operation on one broker behind a mutex and turns each into stored rows
 * and published messages. A Collector gathers the broker's events, and apply saves them for the
 * current day, publishes them and gives each changed order a rising version that orderbook_changes
 * pages through. restore_locked builds the book at construction and whenever the India date
 * changes, from a gateway factory or from a paper broker that first carries positions over from
 * the last stored day. Most public calls take the lock and roll the day first.
 */
#include "service/trading_desk.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <map>
#include <set>

#include "broker/xts_records.hpp"
#include "kz/instruments.hpp"

namespace kz::interactive {

using nlohmann::json;
using namespace broker;

namespace {
// Wraps data in the {event, data} envelope used on the stream.
std::string message(const char* event, json data) {
    return json{{"event", event}, {"data", std::move(data)}}.dump();
}
}  // namespace

// Gathers what one operation changed: the rows to write and the messages to send.
class TradingDesk::Collector final : public BrokerEvents {
  public:
    explicit Collector(std::string account) : account_(std::move(account)) {}

    void on_order(const Order& order) override {
        // Keyed by app_order_id, so several events for one order in a single operation save only
        // its latest state, while each event still yields its own message.
        changed_orders_[order.app_order_id] = order;
        messages_.push_back(message("order_update", order_record(order, account_)));
    }
    void on_trade(const Trade& trade, const Order& order) override {
        trades_.push_back(trade);
        messages_.push_back(message("trade_update", trade_record(trade, order, account_)));
    }
    void on_position(const Position& position) override {
        // Positions are only announced; the store receives orders and trades.
        messages_.push_back(message("position_update", position_update_record(position, account_)));
    }

    // An operation that raised no event counts as no change.
    bool empty() const { return messages_.empty(); }
    std::vector<std::int64_t> changed_ids() const {
        std::vector<std::int64_t> ids;
        ids.reserve(changed_orders_.size());
        for (const auto& [id, order] : changed_orders_) ids.push_back(id);
        return ids;
    }
    // Rows are saved before any message goes out. If save throws, nothing is published and the
    // collected state stays until discard.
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
                         PaperBrokerConfig config, const DayRoll* day_roll, GatewayFactory gateway)
    : instruments_(instruments),
      prices_(prices),
      clock_(clock),
      store_(store),
      publish_(std::move(publish)),
      config_(std::move(config)),
      day_roll_(day_roll),
      collector_(std::make_unique<Collector>(config_.account_id)),
      gateway_factory_(std::move(gateway)) {
    // restore_locked and the helpers it calls expect mutex_ to be held.
    std::lock_guard lock(mutex_);
    // Versions start at the clock, so that a reader holding a version from before a
    // restart is below this book's first one and is given the whole book again.
    book_version_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock_.now_ms()));
    restore_locked();
}

TradingDesk::~TradingDesk() = default;

// Does nothing when the day already has rows or no earlier day is stored, so the carry happens at
// most once per day.
void TradingDesk::carry_into_locked(const std::string& day, std::int64_t now_ms) {
    if (store_.has_rows(day)) return;  // this day's book has begun: carried already
    const auto previous = store_.last_day_before(day);
    if (!previous) return;
    // Rebuild the last day's book, close what may not stay open overnight (saved to that
    // day, as it happened there), and open the new day with what remains.
    PaperBroker last(instruments_, prices_, clock_, *collector_, config_);
    auto book = store_.read(*previous);
    last.restore(std::move(book.orders), book.trades);
    if (day_roll_) {
        const auto report = day_roll_->close_day(last, now_ms);
        if (!report.empty()) {
            spdlog::info(
                "day {} closed: {} settled at expiry, {} intraday squared off, {} "
                "orders cancelled",
                *previous, report.settled, report.squared_off, report.cancelled);
        }
        if (report.waiting > 0) {
            spdlog::warn("{} positions of {} had no price to close at and are carried",
                         report.waiting, *previous);
        }
    }
    // Those fills belong to a day the clients have left behind: stored, not announced.
    collector_->flush(store_, *previous, [](std::string) {});
    // The positions still open after the close are saved as the new day's trades before the new
    // broker loads that day's book.
    const auto carried = carry_forward_trades(last.positions(), now_ms);
    store_.save(day, {}, carried);
    if (!carried.empty()) {
        spdlog::info("carried {} open positions from {} into {}", carried.size(), *previous, day);
    }
}

void TradingDesk::restore_locked() {
    const auto now = clock_.now_ms();
    // day_ is set first so that the load and the reindex below use the new date.
    day_ = india_date(now);
    if (gateway_factory_ && broker_) {
        // A real broker keeps its own book across days (it settles expiries and squares
        // off intraday positions itself): the gateway and what it knows stay as they are.
        reindex_locked();
        return;
    }
    // The factory is called only while there is no broker, so a gateway is built once per desk,
    // whereas the paper path makes a fresh PaperBroker on each call.
    if (gateway_factory_) {
        broker_ = gateway_factory_(*collector_);
    } else {
        carry_into_locked(day_, now);
        auto paper =
            std::make_unique<PaperBroker>(instruments_, prices_, clock_, *collector_, config_);
        // paper_ is the raw pointer on_clock uses; it stays valid while broker_ owns that object.
        paper_ = paper.get();
        broker_ = std::move(paper);
    }
    // Either way, the broker then takes in today's stored rows, carried trades included.
    auto book = store_.load(day_);
    const auto orders = book.orders.size();
    const auto trades = book.trades.size();
    broker_->restore(std::move(book.orders), book.trades);
    reindex_locked();
    if (orders > 0) {
        spdlog::info("restored today's book ({}): {} orders, {} trades", day_, orders, trades);
    }
}

void TradingDesk::reindex_locked() {
    ++changes_;
    // A reader that last saw an earlier book gets this one whole.
    base_version_ = book_version_;
    order_version_.clear();
    order_by_version_.clear();
    // With book_version_ at 1000 and three orders, the base becomes 1000 and the orders get 1001,
    // 1002 and 1003.
    for (const auto& order : broker_->orders()) note_order_changed_locked(order.app_order_id);
}

void TradingDesk::roll_day_locked() {
    // Only the date is compared, so calls within one day roll nothing.
    if (india_date(clock_.now_ms()) == day_) return;
    // A new trading day starts with no orders, as at a broker; open carry-forward
    // positions come along.
    spdlog::info("new trading day: starting a fresh book");
    restore_locked();
}

template <typename Action>
auto TradingDesk::apply(Action&& action) {
    roll_day_locked();
    auto result = action(*broker_);
    try {
        if (!collector_->empty()) ++changes_;
        // Ids are taken before flush, which clears the collector.
        const auto changed = collector_->changed_ids();
        collector_->flush(store_, day_, publish_);
        for (auto id : changed) note_order_changed_locked(id);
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

void TradingDesk::note_order_changed_locked(std::int64_t app_order_id) {
    // Each order keeps one entry in order_by_version_: its old version is erased before the new
    // one goes in, so a reader paging by version meets each order once, at its latest change.
    auto [it, inserted] = order_version_.try_emplace(app_order_id, 0);
    if (!inserted) order_by_version_.erase(it->second);
    it->second = ++book_version_;
    order_by_version_.emplace(it->second, app_order_id);
}

namespace {
// Builds a minimal record for an id missing from the directory: the symbol is the id as text, and
// index and freeze limit come from the default spec with the same segment. If several match, the
// last wins; if none does, freeze_quantity keeps its default.
InstrumentInfo unlisted_instrument(std::int64_t id, const std::string& segment) {
    InstrumentInfo info;
    info.id = id;
    info.exchange_segment = segment;
    info.trading_symbol = std::to_string(id);
    for (const auto& spec : market::default_index_specs()) {
        if (spec.segment != segment) continue;
        info.index = spec.name;
        info.freeze_quantity = spec.freeze_limit;
    }
    return info;
}
}  // namespace

// Plans every exit first and places orders only if the total fits max_orders, so a request is
// refused whole rather than half done. Each distinct position gets one outcome in intent order,
// and problems are recorded per position rather than failing the request.
ExitAnswer TradingDesk::exit_positions(const std::vector<ExitIntent>& intents,
                                       std::size_t max_orders) {
    std::lock_guard lock(mutex_);
    roll_day_locked();
    ExitAnswer answer;
    struct Planned {
        std::size_t outcome;
        OrderRequest base;
        std::int64_t closable;
        std::int64_t chunk;
    };
    std::vector<Planned> planned;
    std::set<std::pair<std::int64_t, std::string>> seen;
    for (const auto& intent : intents) {
        // The same position named twice is one exit, not two.
        if (!seen.emplace(intent.instrument_id, intent.product_type).second) continue;
        ExitOutcome outcome;
        outcome.instrument_id = intent.instrument_id;
        outcome.product_type = intent.product_type;
        auto info = instruments_.find(intent.instrument_id);
        if (!info && broker_->net_position(intent.instrument_id, intent.product_type) != 0) {
            // A real broker's ids are its own and need not be in our list: a position it
            // reports is still closed, in orders of at most its segment's freeze limit.
            info = unlisted_instrument(intent.instrument_id, intent.exchange_segment);
        }
        if (!info) {
            outcome.problem = fmt::format("Instrument {} not found", intent.instrument_id);
            answer.exits.push_back(std::move(outcome));
            continue;
        }
        outcome.net = broker_->net_position(intent.instrument_id, intent.product_type);
        // Sells to close a long position and buys to close a short one.
        const Side side = outcome.net > 0 ? Side::Sell : Side::Buy;
        const auto closable =
            broker_->closable_quantity(intent.instrument_id, intent.product_type, side);
        // A nonzero net with nothing closable means resting exit orders already cover the
        // position.
        if (closable <= 0) {
            outcome.problem = outcome.net == 0
                                  ? fmt::format("no open position in {} ({})", info->trading_symbol,
                                                intent.product_type)
                                  : fmt::format("exit orders already resting cover {} ({})",
                                                info->trading_symbol, intent.product_type);
            answer.exits.push_back(std::move(outcome));
            continue;
        }
        // The exchange refuses an order above the freeze limit, so a large exit goes out
        // as several orders of at most the limit each.
        const std::int64_t chunk = info->freeze_quantity > 0 ? info->freeze_quantity : closable;
        // Ceiling division: closable 1800 at a freeze limit of 900 gives 2 orders, and 1801 gives
        // 3. Without a freeze limit, a single order takes the whole quantity.
        const auto orders = static_cast<std::size_t>((closable + chunk - 1) / chunk);
        answer.orders += orders;
        OrderRequest base;
        base.instrument_id = intent.instrument_id;
        base.side = side;
        base.kind = intent.kind;
        // Market exits carry no limit price.
        base.limit_price = intent.kind == OrderKind::Market ? 0.0 : intent.limit_price;
        base.exchange_segment = intent.exchange_segment;
        base.product_type = intent.product_type;
        base.time_in_force = intent.time_in_force;
        base.reduce_only = true;
        planned.push_back({answer.exits.size(), base, closable, chunk});
        answer.exits.push_back(std::move(outcome));
    }
    // answer.orders sums all planned exits, so the limit applies to the whole request.
    if (answer.orders > max_orders) {
        answer.refused =
            fmt::format("exiting these positions needs {} orders; at most {} per request",
                        answer.orders, max_orders);
        spdlog::warn("exit refused: {}", answer.refused);
        return answer;
    }
    // With only problems to report, the answer returns without touching the broker or the store.
    if (planned.empty()) return answer;
    apply([&](OrderGateway& broker) {
        for (const auto& p : planned) {
            // Chunk-sized orders with the remainder last: 1801 at 900 gives 900, 900 and 1, each
            // result added to that position's outcome by its stored index.
            for (std::int64_t left = p.closable; left > 0; left -= p.chunk) {
                auto request = p.base;
                request.quantity = std::min(left, p.chunk);
                answer.exits[p.outcome].results.push_back(broker.place(request));
            }
        }
        return 0;
    });
    return answer;
}

// Returns orders changed after since_version, oldest change first, up to limit; the reader passes
// page.version back to continue. With base 1000, versions 1001 to 1005, since 1002 and limit 2, it
// gives the orders at 1003 and 1004 with version 1004 and complete false.
OrderBookPage TradingDesk::orderbook_changes(std::uint64_t since_version, std::size_t limit) {
    std::lock_guard lock(mutex_);
    roll_day_locked();
    OrderBookPage page;
    page.trading_day = day_;
    // A reader from before the current book (another day, a restart) starts over.
    if (since_version < base_version_ || since_version > book_version_) {
        page.full = true;
        since_version = base_version_;
    }
    page.version = std::max(since_version, base_version_);
    auto it = order_by_version_.upper_bound(since_version);
    for (; it != order_by_version_.end() && page.orders.size() < limit; ++it) {
        // An order that find_order no longer returns is skipped, yet it still moves the version
        // on.
        if (auto order = broker_->find_order(it->second)) page.orders.push_back(std::move(*order));
        page.version = it->first;
    }
    page.complete = it == order_by_version_.end();
    // A complete page reports book_version_, so the next call with it returns nothing until
    // another change.
    if (page.complete) page.version = std::max(page.version, book_version_);
    return page;
}

json TradingDesk::orderbook_page_answer(const OrderBookPage& page) const {
    json list = json::array();
    for (const auto& order : page.orders) list.push_back(order_record(order, config_.account_id));
    return {{"success", true},
            {"data",
             {{"result", std::move(list)},
              {"version", page.version},
              {"complete", page.complete},
              {"full", page.full},
              {"trading_day", page.trading_day}}}};
}

void TradingDesk::on_price(std::int64_t instrument_id) {
    std::lock_guard lock(mutex_);
    // Ticks for instruments without open orders return here, before any day roll or save.
    if (!broker_->has_open_orders(instrument_id)) return;
    apply([&](OrderGateway& broker) {
        broker.on_price(instrument_id);
        return 0;
    });
}

void TradingDesk::on_clock() {
    std::lock_guard lock(mutex_);
    if (!day_roll_ || gateway_factory_) {
        // Without exchange hours, or on a real broker, only the date moves the book on.
        roll_day_locked();
        return;
    }
    const auto report =
        apply([&](OrderGateway&) { return day_roll_->on_clock(*paper_, clock_.now_ms()); });
    if (!report.empty()) {
        spdlog::info(
            "session roll: {} settled at expiry, {} intraday squared off, {} orders "
            "cancelled",
            report.settled, report.squared_off, report.cancelled);
    }
}

// Runs any work against the broker through the same lock and save path as order placement.
void TradingDesk::deliver(const std::function<void(OrderGateway&)>& work) {
    std::lock_guard lock(mutex_);
    apply([&](OrderGateway& broker) {
        work(broker);
        return 0;
    });
}

// Reads the directory without taking mutex_ or rolling the day.
std::optional<InstrumentInfo> TradingDesk::instrument(std::int64_t id) const {
    return instruments_.find(id);
}

// The caller must hold mutex_.
json TradingDesk::orderbook_answer_locked() const {
    json list = json::array();
    for (const auto& order : broker_->orders())
        list.push_back(order_record(order, config_.account_id));
    return {{"success", true}, {"data", {{"result", std::move(list)}}}};
}

json TradingDesk::positions_answer_locked() const {
    json list = json::array();
    for (const auto& position : broker_->positions()) {
        // Each position is rendered with the price source's last price, which may be absent.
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
        // Copies taken under one lock give a consistent book for rendering, even if orders change
        // meanwhile.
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

// Returns the day as of the last roll; it does not roll the day itself.
std::string TradingDesk::trading_day() const {
    std::lock_guard lock(mutex_);
    return day_;
}

}  // namespace kz::interactive
