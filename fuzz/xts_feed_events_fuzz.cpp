// The broker's market data socket as the feed reads it: one socket.io packet ("42[name, data]")
// through the packet splitter (or the full parser) into the feed's event handler, with the
// master of the broker double loaded so touchline and open-interest records reach real option
// legs (implied volatility and greeks from whatever prices arrive). Every message the feed
// publishes must be JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kz/testing/service_process.hpp"
#include "kz/xts/socketio.hpp"
#include "xts/record_fields.hpp"
#include "xts/xts_feed.hpp"

namespace {

struct Fixture {
    kz::testing::ServiceProcess double_{{.executable = KZ_BROKER_DOUBLE_BIN,
                                         .env = {{"DOUBLE_MARKETDATA_KEY", "fuzz-key"},
                                                 {"DOUBLE_MARKETDATA_SECRET", "fuzz-secret"}}}};
    std::unique_ptr<kz::md::xts::XtsFeed> feed;

    Fixture() {
        kz::xts::XtsApiSettings api;
        api.root = *kz::xts::parse_url("http://127.0.0.1:" + std::to_string(double_.port()));
        api.app_key = kz::xts::Secret("fuzz-key");
        api.secret_key = kz::xts::Secret("fuzz-secret");
        feed = std::make_unique<kz::md::xts::XtsFeed>(
            kz::md::xts::XtsFeedOptions{.api = api,
                                        // 2025-12-15 11:00 in India, before the double's expiries
                                        .now_ms = [] { return std::int64_t{1765776600000}; }},
            kz::market::Universe{}, [](std::string message) {
                if (!nlohmann::json::accept(message)) std::abort();
            });
        if (!feed->login().ok() || !feed->load_master().ok) std::abort();
    }
};

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const kz::md::xts::RecordFields::Values& a, const kz::md::xts::RecordFields::Values& b) {
    return same(a.ltp, b.ltp) && same(a.last_qty, b.last_qty) &&
           same(a.last_qty_misspelt, b.last_qty_misspelt) && a.has_misspelt == b.has_misspelt &&
           same(a.total_qty, b.total_qty) && same(a.avg_price, b.avg_price);
}
bool same(const kz::md::xts::RecordFields& a, const kz::md::xts::RecordFields& b) {
    return same(a.id, b.id) && same(a.oi, b.oi) && a.has_touchline == b.has_touchline &&
           same(a.top, b.top) && same(a.touchline, b.touchline);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    const std::string_view packet(reinterpret_cast<const char*>(data), size);
    // As the socket hands packets over: split in place, else parsed whole.
    std::string scratch;
    if (auto event = kz::xts::split_event_packet(packet, scratch)) {
        // The feed's quick pass over a record must read exactly what the general reader does.
        const auto quick = kz::md::xts::read_record(event->data);
        const auto general = kz::md::xts::read_record_general(event->data);
        if (quick.has_value() != general.has_value()) std::abort();
        if (quick && !same(*quick, *general)) std::abort();
        f.feed->on_event_text(event->name, event->data);
    } else if (auto parsed = kz::xts::parse_event_packet(packet))
        f.feed->on_event(parsed->name, parsed->data);
    return 0;
}
