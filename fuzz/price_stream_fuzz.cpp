// The market data stream as the interactive service reads it for its prices: any message the
// other process (or anything that took its port) sends. A price taken from it must be one an
// order may trade against: finite and above zero.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "service/price_book.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded()) return 0;
    for (const auto& tick : kz::interactive::prices_from_stream_message(message, {})) {
        if (!std::isfinite(tick.price) || tick.price <= 0.0) std::abort();
    }
    return 0;
}
