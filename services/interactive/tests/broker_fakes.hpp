#pragma once
// Small stand-ins for the market the paper broker trades against.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "broker/market_view.hpp"
#include "broker/order_gateway.hpp"

namespace kz::broker::testing {

constexpr std::int64_t kNiftyCall = 1001;   // NIFTY 24000 CE, lot 65, freeze 1755
constexpr std::int64_t kNiftyPut = 1002;    // NIFTY 24000 PE, no price unless a test sets one
constexpr std::int64_t kSensexCall = 2001;  // SENSEX 80000 CE, lot 20, freeze 1000
constexpr std::int64_t kNiftySpot = 26000;

class FakeInstruments final : public InstrumentDirectory {
  public:
    // The lot and freeze figures in the constant comments are the fifth and sixth values of each
    // entry; the kNiftySpot entry has lot 1, freeze 0 and no underlying.
    FakeInstruments() {
        add({kNiftyCall, "NIFTY", "NSEFO", "NIFTY 23DEC2025 CE 24000", 65, 1755, 24000, true,
             kNiftySpot});
        add({kNiftyPut, "NIFTY", "NSEFO", "NIFTY 23DEC2025 PE 24000", 65, 1755, 24000, true,
             kNiftySpot});
        add({kSensexCall, "SENSEX", "BSEFO", "SENSEX 18DEC2025 CE 80000", 20, 1000, 80000, true,
             26065});
        add({kNiftySpot, "NIFTY", "NSECM", "NIFTY", 1, 0, 0, false, 0});
    }
    // A repeated id replaces the earlier entry.
    void add(InstrumentInfo info) { table_[info.id] = std::move(info); }
    std::optional<InstrumentInfo> find(std::int64_t id) const override {
        auto it = table_.find(id);
        if (it == table_.end()) return std::nullopt;
        return it->second;
    }

  private:
    std::map<std::int64_t, InstrumentInfo> table_;
};

class FakePrices final : public PriceSource {
  public:
    std::optional<double> last_price(std::int64_t id) const override {
        auto it = prices.find(id);
        if (it == prices.end()) return std::nullopt;
        return it->second;
    }
    // An id counts as live unless it is listed in stale, even when it has no price at all.
    bool is_live(std::int64_t id) const override { return !stale.count(id); }
    std::map<std::int64_t, double> prices;
    std::set<std::int64_t> stale;  // known prices the feed no longer confirms
};

class FakeClock final : public Clock {
  public:
    std::int64_t now_ms() const override { return now; }
    std::int64_t now = 1'765'778'400'000;  // 15-12-2025 11:30:00 in India
};

// Keeps every event as a short line so a test can compare whole sequences.
class EventLog final : public BrokerEvents {
  public:
    // Each order event keeps a copy of the order, so orders holds every status an order passed
    // through, in the order they came.
    void on_order(const Order& order) override {
        lines.push_back("order " + std::to_string(order.app_order_id) + " " +
                        to_text(order.status));
        orders.push_back(order);
    }
    void on_trade(const Trade& trade, const Order&) override {
        lines.push_back("trade " + std::to_string(trade.app_order_id) + " " +
                        std::to_string(trade.quantity));
        trades.push_back(trade);
    }
    // Position events only add a line with the net quantity; no copy of the position is kept.
    void on_position(const Position& position) override {
        lines.push_back("position " + std::to_string(position.instrument_id) + " " +
                        std::to_string(position.net()));
    }
    // Returns the statuses one order went through, oldest first, taken from the recorded copies.
    std::vector<std::string> statuses_of(std::int64_t id) const {
        std::vector<std::string> out;
        for (const auto& o : orders)
            if (o.app_order_id == id) out.emplace_back(to_text(o.status));
        return out;
    }
    std::vector<std::string> lines;
    std::vector<Order> orders;
    std::vector<Trade> trades;
};

}  // namespace kz::broker::testing
