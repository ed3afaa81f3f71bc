#pragma once
// What the broker needs to know about the market, as interfaces so that the paper
// broker runs against the live universe and feed in the service and against small
// fakes in tests.

#include <cstdint>
#include <optional>
#include <string>

namespace kz::broker {

struct InstrumentInfo {
    std::int64_t id = 0;
    std::string index;             // "NIFTY" or "SENSEX"
    std::string exchange_segment;  // "NSEFO" or "BSEFO"
    std::string trading_symbol;    // "NIFTY 23DEC2025 CE 24000"
    std::int64_t lot_size = 1;
    std::int64_t freeze_quantity = 0;
    double strike = 0.0;
    bool is_option = true;
    std::int64_t underlying_id = 0;  // spot instrument, for the short-margin notional
};

class InstrumentDirectory {
  public:
    virtual ~InstrumentDirectory() = default;
    [[nodiscard]] virtual std::optional<InstrumentInfo> find(std::int64_t instrument_id) const = 0;
};

class PriceSource {
  public:
    virtual ~PriceSource() = default;
    // Latest traded price; nullopt (or a value <= 0) when none has been seen.
    [[nodiscard]] virtual std::optional<double> last_price(std::int64_t instrument_id) const = 0;
    // Whether the last price is current enough to trade against. A source that cannot
    // go stale (a fixed table) keeps the default.
    [[nodiscard]] virtual bool is_live(std::int64_t /*instrument_id*/) const { return true; }
};

class Clock {
  public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::int64_t now_ms() const = 0;  // epoch milliseconds
};

}  // namespace kz::broker
