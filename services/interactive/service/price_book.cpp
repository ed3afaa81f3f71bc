/*
 * Turns market data stream messages into price ticks and keeps the latest price of each instrument
 * with its arrival time on a clock. prices_from_stream_message picks id and price pairs out by
 * event name. It drops any pair whose id is not a positive whole number or whose price is not a
 * finite positive number. PriceBook::update stores each tick under a mutex. Liveness weighs the
 * entry's age, the time of the last feed message and a stale cutoff set by mark_all_stale, so
 * update and note_feed_message both keep quiet prices live while the feed flows.
 */
#include "service/price_book.hpp"

#include <cmath>

#include "kz/whole_number.hpp"

namespace kz::interactive {

namespace {
using nlohmann::json;

// Accepts an integer, a float with no fraction (1234.0 gives 1234), or a string that parses wholly
// as an integer; "12x" fails because stoll stops before the end, and strings that are not numeric
// or out of range throw and become nullopt.
std::optional<std::int64_t> id_of(const json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d == std::floor(d)) return truncated_int64(d);
    }
    if (value.is_string()) {
        try {
            std::size_t used = 0;
            const auto text = value.get<std::string>();
            const auto id = std::stoll(text, &used);
            if (used == text.size()) return id;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::optional<double> price_of(const json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    // NaN, infinities, zero and negative values are all rejected, so a stored price is always
    // finite and above zero.
    if (!std::isfinite(d) || d <= 0.0) return std::nullopt;
    return d;
}

void add(std::vector<PriceTick>& out, const json& object, const char* id_key,
         const char* price_key) {
    if (!object.is_object()) return;
    auto id = object.find(id_key);
    auto price = object.find(price_key);
    if (id == object.end() || price == object.end()) return;
    const auto i = id_of(*id);
    const auto p = price_of(*price);
    // A missing or invalid field, or an id of zero or below, skips only this pair rather than
    // failing the whole message.
    if (i && *i > 0 && p) out.push_back({*i, *p});
}

void add_chains(std::vector<PriceTick>& out, const json& chains) {
    if (!chains.is_object()) return;
    // Each key of the chains object holds an array of rows. A row may yield a call tick and a put
    // tick independently, so a row with only one side priced still yields that one.
    for (const auto& [expiry, rows] : chains.items()) {
        if (!rows.is_array()) continue;
        for (const auto& row : rows) {
            add(out, row, "ce_id", "ce_price");
            add(out, row, "pe_id", "pe_price");
        }
    }
}

std::optional<std::int64_t> spot_id(const json& index, const SpotIds& spots) {
    if (!index.is_string()) return std::nullopt;
    const auto& name = index.get_ref<const std::string&>();
    // Only these exact spellings map to a spot id; any other case mix or index name yields
    // nothing.
    if (name == "nifty" || name == "NIFTY") return spots.nifty;
    if (name == "sensex" || name == "SENSEX") return spots.sensex;
    return std::nullopt;
}
}  // namespace

std::vector<PriceTick> prices_from_stream_message(const json& message, const SpotIds& spots) {
    std::vector<PriceTick> out;
    if (!message.is_object()) return out;
    auto event = message.find("event");
    auto data = message.find("data");
    if (event == message.end() || !event->is_string() || data == message.end() ||
        !data->is_object()) {
        return out;
    }
    const auto& name = event->get_ref<const std::string&>();
    // Each event names its id and price fields differently; an unknown event matches no branch and
    // gives an empty list.
    if (name == "touchline") {
        add(out, *data, "exchange_instrument_id", "last_traded_price");
    } else if (name == "option_chain_delta") {
        add(out, *data, "instrument_id", "price");
    } else if (name == "spot_update") {
        auto index = data->find("index");
        auto spot = data->find("spot");
        if (index != data->end() && spot != data->end()) {
            const auto id = spot_id(*index, spots);
            const auto p = price_of(*spot);
            if (id && p) out.push_back({*id, *p});
        }
    } else if (name == "option_chain_update") {
        // Each part of a snapshot is optional and read on its own; ticks come out as spots first,
        // then chains, with nifty before sensex.
        if (auto s = data->find("nifty_spot"); s != data->end()) {
            if (auto p = price_of(*s)) out.push_back({spots.nifty, *p});
        }
        if (auto s = data->find("sensex_spot"); s != data->end()) {
            if (auto p = price_of(*s)) out.push_back({spots.sensex, *p});
        }
        if (auto c = data->find("nifty_option_chains"); c != data->end()) add_chains(out, *c);
        if (auto c = data->find("sensex_option_chains"); c != data->end()) add_chains(out, *c);
    }
    return out;
}

PriceBook::PriceBook(const broker::Clock& clock, PriceFreshness freshness)
    : clock_(clock), freshness_(freshness) {}

// Returns the stored price whatever its age; a caller that must trade on it checks is_live
// separately.
std::optional<double> PriceBook::last_price(std::int64_t instrument_id) const {
    std::lock_guard lock(mutex_);
    auto it = prices_.find(instrument_id);
    if (it == prices_.end()) return std::nullopt;
    return it->second.price;
}

// Needs mutex_ held. With max_age_ms 5000 and max_quiet_age_ms 30000, a price 12 s old is live
// only if some feed message came within the last 5 s, and at 31 s it is stale either way. A price
// that arrived at or before the last mark_all_stale is stale however fresh.
bool PriceBook::live_locked(const Entry& entry, std::int64_t now) const {
    if (entry.arrived_ms <= stale_up_to_ms_) return false;
    const auto age = now - entry.arrived_ms;
    if (age <= freshness_.max_age_ms) return true;
    const bool feed_flowing = feed_seen_ms_ && now - *feed_seen_ms_ <= freshness_.max_age_ms;
    return feed_flowing && age <= freshness_.max_quiet_age_ms;
}

bool PriceBook::is_live(std::int64_t instrument_id) const {
    const auto now = clock_.now_ms();
    std::lock_guard lock(mutex_);
    auto it = prices_.find(instrument_id);
    return it != prices_.end() && live_locked(it->second, now);
}

bool PriceBook::update(const PriceTick& tick) {
    const auto now = clock_.now_ms();
    std::lock_guard lock(mutex_);
    // Any tick counts as feed traffic, which also keeps other quiet prices live.
    feed_seen_ms_ = now;
    auto [it, inserted] = prices_.try_emplace(tick.instrument_id, Entry{tick.price, now});
    if (inserted) return true;
    // Liveness is judged on the old entry at the same now, before it is overwritten. An unchanged
    // price that arrives after mark_all_stale therefore returns true, because the old entry was
    // stale.
    const bool was_live = live_locked(it->second, now);
    const bool changed = it->second.price != tick.price;
    it->second = Entry{tick.price, now};
    return changed || !was_live;
}

void PriceBook::note_feed_message() {
    const auto now = clock_.now_ms();
    std::lock_guard lock(mutex_);
    feed_seen_ms_ = now;
}

void PriceBook::mark_all_stale() {
    const auto now = clock_.now_ms();
    std::lock_guard lock(mutex_);
    // Every stored entry has arrived_ms at or below now, so all go stale at once; an entry stored
    // at this same millisecond also counts as stale.
    stale_up_to_ms_ = now;
    // Without a feed time, quiet prices lose the max_quiet_age_ms grace until the next message,
    // and feed_silence_ms gives nullopt meanwhile.
    feed_seen_ms_.reset();
}

std::size_t PriceBook::size() const {
    std::lock_guard lock(mutex_);
    return prices_.size();
}

std::optional<std::int64_t> PriceBook::feed_silence_ms() const {
    const auto now = clock_.now_ms();
    std::lock_guard lock(mutex_);
    if (!feed_seen_ms_) return std::nullopt;
    return now - *feed_seen_ms_;
}

}  // namespace kz::interactive
