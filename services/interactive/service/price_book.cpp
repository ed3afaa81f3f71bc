#include "service/price_book.hpp"

#include <cmath>

namespace kz::interactive {

namespace {
using nlohmann::json;

std::optional<std::int64_t> id_of(const json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d)) return static_cast<std::int64_t>(d);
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
    if (i && *i > 0 && p) out.push_back({*i, *p});
}

void add_chains(std::vector<PriceTick>& out, const json& chains) {
    if (!chains.is_object()) return;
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

std::optional<double> PriceBook::last_price(std::int64_t instrument_id) const {
    std::lock_guard lock(mutex_);
    auto it = prices_.find(instrument_id);
    if (it == prices_.end()) return std::nullopt;
    return it->second;
}

bool PriceBook::update(const PriceTick& tick) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = prices_.try_emplace(tick.instrument_id, tick.price);
    if (inserted) return true;
    if (it->second == tick.price) return false;
    it->second = tick.price;
    return true;
}

std::size_t PriceBook::size() const {
    std::lock_guard lock(mutex_);
    return prices_.size();
}

}  // namespace kz::interactive
