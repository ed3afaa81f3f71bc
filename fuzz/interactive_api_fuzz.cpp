// Every endpoint of the interactive service through its real router and handlers, over a paper
// book in memory: order batches, stop-loss orders, exits, cancels, modifies and order-book pages
// with any body and query. State carries over between inputs, so later inputs act on the orders
// earlier ones placed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "request_input.hpp"
#include "service/api.hpp"
#include "tests/broker_fakes.hpp"

namespace {

using namespace kz;
using namespace kz::broker::testing;

class StillFeed final : public interactive::FeedControl {
  public:
    std::vector<std::string> renew() override { return {"price_feed_reconnect"}; }
    bool connected() const override { return true; }
};

struct Fixture {
    FakeInstruments instruments;
    FakePrices prices;
    FakeClock clock;
    interactive::BookStore store{":memory:"};
    interactive::TradingDesk desk{
        instruments, prices, clock, store, [](std::string) {}, broker::PaperBrokerConfig{}};
    StillFeed feed;
    net::Router router;

    Fixture() {
        prices.prices = {
            {kNiftyCall, 100.0}, {kNiftyPut, 80.0}, {kSensexCall, 250.0}, {kNiftySpot, 24000.0}};
        interactive::add_routes(router, desk, feed);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    auto request = fuzz::request_from(data, size);
    if (!request) return 0;
    fuzz::check_response(f.router.dispatch(std::move(*request)));
    // Prices move between requests, so resting orders fill and positions change.
    f.prices.prices[kNiftyCall] = 50.0 + static_cast<double>(size % 100);
    f.desk.on_price(kNiftyCall);
    return 0;
}
