// interactive: the order service of the terminal. Composition root: builds the paper
// broker on the paper market's universe and price stream, and serves it over HTTP and
// WebSocket on loopback.

#include <spdlog/spdlog.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "broker/paper_broker.hpp"
#include "kz/config.hpp"
#include "kz/instruments.hpp"
#include "kz/logging.hpp"
#include "kz/net/server.hpp"
#include "kz/xts/settings.hpp"
#include "service/api.hpp"
#include "service/book_store.hpp"
#include "service/log_stream.hpp"
#include "service/price_book.hpp"
#include "service/price_feed.hpp"
#include "service/snapshot_pacer.hpp"
#include "service/trading_desk.hpp"
#include "service/universe_directory.hpp"
#include "service/xts_link.hpp"

namespace {

using namespace kz;
using namespace kz::interactive;
using nlohmann::json;

constexpr auto kSnapshotTick = std::chrono::milliseconds(50);
constexpr auto kSnapshotQuiet = std::chrono::milliseconds(100);
constexpr auto kSnapshotMaxWait = std::chrono::milliseconds(2000);
constexpr auto kHeartbeatInterval = std::chrono::seconds(10);

class SystemClock final : public broker::Clock {
  public:
    std::int64_t now_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

broker::PaperBrokerConfig broker_config(const IniConfig& config) {
    broker::PaperBrokerConfig c;
    c.capital = config.get_double("paper_broker", "capital", c.capital);
    c.short_margin_fraction =
        config.get_double("paper_broker", "short_margin_fraction", c.short_margin_fraction);
    c.spread_fraction = config.get_double("paper_broker", "spread_fraction", c.spread_fraction);
    c.depth_lots_per_level =
        config.get_int("paper_broker", "depth_lots_per_level", c.depth_lots_per_level);
    c.account_id = config.get_string("paper_broker", "account_id", c.account_id);
    return c;
}

std::string event(const char* name, json data) {
    return json{{"event", name}, {"data", std::move(data)}}.dump();
}

json status_record(bool connected, const char* text) {
    return {{"connected", connected}, {"status", text}};
}

std::string health_message(bool feed_connected, std::size_t prices_known,
                           const char* backend = "paper") {
    return event("service_health",
                 {{"interactive", status_record(true, "Connected")},
                  {"marketdata_feed",
                   status_record(feed_connected, feed_connected ? "Connected" : "Disconnected")},
                  {"prices_known", prices_known},
                  {"backend", backend}});
}

// Repeats an action on the server's io_context every `interval` until the server stops.
class Ticker {
  public:
    Ticker(boost::asio::io_context& io, std::chrono::milliseconds interval,
           std::function<void()> action)
        : timer_(io), interval_(interval), action_(std::move(action)) {
        arm();
    }

  private:
    void arm() {
        timer_.expires_after(interval_);
        timer_.async_wait([this](boost::system::error_code ec) {
            if (ec) return;
            try {
                action_();
            } catch (const std::exception& e) {
                spdlog::error("periodic task failed: {}", e.what());
            }
            arm();
        });
    }
    boost::asio::steady_timer timer_;
    std::chrono::milliseconds interval_;
    std::function<void()> action_;
};

int run() {
    const auto config = IniConfig::load_file(env_or("XTS_CONFIG_PATH", "config.ini"));
    const auto port = net::parse_port(env_or("XTS_PORT", "5002"));
    if (!port) {
        spdlog::error("XTS_PORT is not a port number");
        return 2;
    }
    const std::filesystem::path runtime_dir = env_or("XTS_RUNTIME_DIR", ".");
    const auto book_path =
        runtime_dir / config.get_string("interactive", "book_file", "paper_broker.sqlite");

    const auto backend = xts::backend_for(config, "interactive");
    if (!backend) {
        spdlog::error("[backend] interactive must be paper or xts");
        return 2;
    }
    std::unique_ptr<XtsLink> xts_link;
    if (*backend == xts::Backend::Xts) {
        std::string error;
        xts_link =
            XtsLink::create(config, EnvFile::load_file(env_or("XTS_ENV_PATH", ".env")), error);
        if (!xts_link) {
            spdlog::error("cannot connect to the XTS broker: {}", error);
            return 2;
        }
    }
    const char* backend_name = xts_link ? "xts" : "paper";

    const auto universe = market::Universe::from_config(config);
    UniverseDirectory directory(universe);
    PriceBook prices;
    SystemClock clock;
    BookStore store(book_path.string());

    std::shared_ptr<net::WsChannel> stream;
    auto publish = [&stream](std::string text) {
        if (stream) stream->broadcast(std::move(text));
    };
    TradingDesk desk(directory, prices, clock, store, publish, broker_config(config),
                     xts_link ? xts_link->gateway_factory(directory) : GatewayFactory{});

    SpotIds spots;
    if (const auto* nifty = universe.find("NIFTY")) spots.nifty = nifty->spot_id;
    if (const auto* sensex = universe.find("SENSEX")) spots.sensex = sensex->spot_id;

    PriceFeedOptions feed_options;
    feed_options.host = config.get_string("interactive", "marketdata_host", "127.0.0.1");
    feed_options.port =
        static_cast<unsigned short>(config.get_int("interactive", "marketdata_port", 5001));
    PriceFeed feed(
        feed_options,
        [&](std::string_view text) {
            const auto message = json::parse(text, nullptr, false);
            for (const auto& tick : prices_from_stream_message(message, spots)) {
                if (prices.update(tick)) desk.on_price(tick.instrument_id);
            }
        },
        [&](bool connected) { publish(health_message(connected, prices.size(), backend_name)); });

    net::Router router;
    add_routes(router, desk, feed);
    net::ServerOptions server_options;
    server_options.service_name = "interactive";
    server_options.port = *port;
    server_options.allowed_origins =
        config.get_list("security", "allowed_origins", net::default_allowed_origins());
    net::Server server(std::move(server_options), std::move(router));

    stream = server.add_websocket(
        "/ws", {.on_open = [&](const std::shared_ptr<net::WsConnection>& client) {
            client->send(health_message(feed.connected(), prices.size(), backend_name));
            const bool up = !xts_link || xts_link->connected();
            client->send(
                event("interactive_status", status_record(up, up ? "Connected" : "Disconnected")));
            for (auto& text : desk.snapshot_messages()) client->send(std::move(text));
        }});
    auto logs = server.add_websocket("/ws/logs", {});
    // Weak: the logger outlives the server, and lines logged after it stops go nowhere.
    stream_logs_to(
        [weak = std::weak_ptr<net::WsChannel>(logs)](std::string text) {
            if (auto channel = weak.lock()) channel->broadcast(std::move(text));
        },
        "interactive");

    if (xts_link) {
        spdlog::info("XTS broker ready for {}", desk.trading_day());
        xts_link->start(desk, publish);
    } else {
        spdlog::info("paper broker ready for {} (book {})", desk.trading_day(), book_path.string());
    }
    feed.start();
    server.start();

    // Book and position snapshots follow changes, paced (see SnapshotPacer).
    // Periodic work runs on its own thread: rendering a large book must not hold up the
    // threads that answer orders.
    boost::asio::io_context chores;
    auto chores_work = boost::asio::make_work_guard(chores);
    SnapshotPacer pacer(kSnapshotQuiet, kSnapshotMaxWait);
    Ticker snapshots(chores, kSnapshotTick, [&] {
        if (!pacer.due(desk.change_count(), std::chrono::steady_clock::now())) return;
        for (auto& text : desk.snapshot_messages()) publish(std::move(text));
    });
    Ticker heartbeat(chores, kHeartbeatInterval, [&] {
        publish(R"({"event":"ping"})");
        publish(health_message(feed.connected(), prices.size(), backend_name));
    });
    std::thread chores_thread([&chores] { chores.run(); });

    server.run_until_signal();
    spdlog::info("stopping");
    chores.stop();
    chores_thread.join();
    if (xts_link) xts_link->stop();
    feed.stop();
    server.stop();
    return 0;
}

}  // namespace

int main() {
    kz::init_logging("interactive");
    try {
        return run();
    } catch (const std::exception& e) {
        spdlog::error("interactive stopped: {}", e.what());
        return 1;
    }
}
