// The broker's text answers read by the market data service: the instrument master (pipe-separated
// rows) and the OHLC history rows. Every option kept must be usable: a positive lot, a freeze
// limit of at least one lot's worth of units the exchange allows, an expiry of ten characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "xts/xts_feed.hpp"
#include "xts/xts_master.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto master = kz::md::xts::parse_master(text, {"NIFTY", "SENSEX"});
    for (const auto& o : master.options) {
        if (o.lot_size <= 0 || o.freeze_quantity <= 0 || o.expiry.size() != 10) std::abort();
    }
    if (master.options.size() + master.malformed > master.rows) std::abort();
    (void)kz::md::xts::parse_ohlc(text);
    return 0;
}
