// The broker's interactive socket as the order gateway reads it: one socket.io packet through
// the packet parser into the gateway's order, trade and position handling, and every record it
// produces written back out in the service's own forms, as the desk does for the terminal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "broker/xts_gateway.hpp"
#include "broker/xts_records.hpp"
#include "kz/xts/socketio.hpp"
#include "tests/broker_fakes.hpp"

namespace {

using namespace kz;

void must_serialise(const nlohmann::json& record) {
    // The records go to the terminal as text; a value that cannot be written is a fault.
    (void)record.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// Renders every change the gateway announces, as the desk's stream does.
class Renderer final : public broker::BrokerEvents {
  public:
    void on_order(const broker::Order& order) override {
        must_serialise(broker::order_record(order, "FUZZ"));
    }
    void on_trade(const broker::Trade& trade, const broker::Order& order) override {
        must_serialise(broker::trade_record(trade, order, "FUZZ"));
    }
    void on_position(const broker::Position& position) override {
        must_serialise(broker::position_record(position, 100.0, "FUZZ"));
        must_serialise(broker::position_update_record(position, "FUZZ"));
    }
};

struct Fixture {
    broker::testing::FakeInstruments instruments;
    Renderer renderer;
    // Never logged in: the harness drives only the socket side, which makes no broker call.
    xts::Session session{{.login_path = "/interactive/user/session"},
                         std::make_shared<xts::Redactor>()};
    broker::XtsGateway gateway{session, renderer, instruments};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    const std::string_view packet(reinterpret_cast<const char*>(data), size);
    const auto event = xts::parse_event_packet(packet);
    if (!event) return 0;
    f.gateway.on_socket_event(event->name, event->data);
    // The converters on their own too, whatever the event was called.
    (void)broker::xts_time_ms(event->data);
    (void)broker::xts_side(event->data);
    if (event->data.is_object()) {
        if (auto p = broker::position_from_xts(event->data))
            must_serialise(broker::position_record(*p, std::nullopt, "FUZZ"));
        must_serialise(broker::balance_record(broker::balance_from_xts(event->data)));
    }
    return 0;
}
