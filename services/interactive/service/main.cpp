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

// The pacer is polled every 50 ms; quiet and max wait are handed to SnapshotPacer, which decides
// when snapshots go out.
constexpr auto kSnapshotTick = std::chrono::milliseconds(50);
constexpr auto kSnapshotQuiet = std::chrono::milliseconds(100);
constexpr auto kSnapshotMaxWait = std::chrono::milliseconds(2000);
constexpr auto kHeartbeatInterval = std::chrono::seconds(10);
// Settlements and the square-off are due at the close to the second, not to the tick.
constexpr auto kDayRollInterval = std::chrono::seconds(1);

// Wall-clock milliseconds since the epoch, shared by the price book and the desk.
class SystemClock final : public broker::Clock {
  public:
    std::int64_t now_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

// Each key falls back to PaperBrokerConfig's own default, so a missing key leaves that field
// unchanged.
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

// Wraps data as {"event": name, "data": data}, the envelope every stream message uses.
std::string event(const char* name, json data) {
    return json{{"event", name}, {"data", std::move(data)}}.dump();
}

json status_record(bool connected, const char* text) {
    return {{"connected", connected}, {"status", text}};
}

// The service's health as the stream's service_health event and GET /health tell it. A
// feed that is connected but has said nothing for longer than a price stays live is
// "Stale": market orders are refused then, and the trader should know why.
json health_record(bool feed_connected, const PriceBook& prices, const char* backend) {
    const auto silence = prices.feed_silence_ms();
    // No message yet counts as quiet, as does silence longer than max_age_ms: with a limit of
    // 3000, 5000 ms of silence gives Stale. A disconnected feed is Disconnected whatever its
    // silence.
    const bool quiet = !silence || *silence > prices.freshness().max_age_ms;
    const char* status = !feed_connected ? "Disconnected" : quiet ? "Stale" : "Connected";
    json feed = status_record(feed_connected, status);
    // null when the feed has not said anything yet.
    feed["last_message_ms_ago"] = silence ? json(*silence) : json(nullptr);
    feed["max_price_age_ms"] = prices.freshness().max_age_ms;
    return {{"interactive", status_record(true, "Connected")},
            {"marketdata_feed", std::move(feed)},
            {"prices_known", prices.size()},
            {"backend", backend}};
}

std::string health_message(bool feed_connected, const PriceBook& prices, const char* backend) {
    return event("service_health", health_record(feed_connected, prices, backend));
}

PriceFreshness price_freshness(const IniConfig& config) {
    PriceFreshness f;
    f.max_age_ms = config.get_int("interactive", "max_price_age_ms", f.max_age_ms);
    // The quiet age is raised to at least max_age_ms: max_age 5000 with quiet 2000 becomes 5000.
    f.max_quiet_age_ms = std::max<std::int64_t>(
        f.max_age_ms, config.get_int("interactive", "max_quiet_price_age_ms", f.max_quiet_age_ms));
    return f;
}

// Repeats an action on the server's io_context every `interval` until the server stops.
class Ticker {
  public:
    // The timer's handler captures this, so a Ticker must stay in place while its io_context runs.
    Ticker(boost::asio::io_context& io, std::chrono::milliseconds interval,
           std::function<void()> action)
        : timer_(io), interval_(interval), action_(std::move(action)) {
        arm();
    }

  private:
    void arm() {
        timer_.expires_after(interval_);
        timer_.async_wait([this](boost::system::error_code ec) {
            // A set error code, such as a cancelled wait, ends the repetition.
            if (ec) return;
            try {
                // A throwing action is logged and the timer is still rearmed, so one failure does
                // not stop the task.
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
        // Exit code 2 marks a configuration error; main returns 1 for an exception.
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
    // Created only for the Xts backend; for paper it stays null, which later code tests to tell
    // the backends apart.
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
    SystemClock clock;
    PriceBook prices(clock, price_freshness(config));
    BookStore store(book_path.string());

    // Null until the /ws channel is added below; publish captures it by reference, so messages
    // sent before then are dropped and later ones reach clients.
    std::shared_ptr<net::WsChannel> stream;
    auto publish = [&stream](std::string text) {
        if (stream) stream->broadcast(std::move(text));
    };
    // Same setting as the market data service's: in "exchange" hours intraday positions are
    // squared off at the close.
    const auto session_text = config.get_string("paper", "session", "always");
    const auto session =
        session_text == "exchange" ? broker::SessionMode::Exchange : broker::SessionMode::Always;
    // Any text other than always or exchange falls back to Always, with a warning.
    if (session_text != "always" && session_text != "exchange") {
        spdlog::warn("[paper] session = {} is not always or exchange; using always", session_text);
    }
    const broker::DayRoll day_roll(session, directory, prices);
    // The day roll is the paper market's: a real broker settles and squares off itself.
    TradingDesk desk(directory, prices, clock, store, publish, broker_config(config), &day_roll,
                     xts_link ? xts_link->gateway_factory(directory) : GatewayFactory{});

    // An index missing from the universe leaves its spot id at the SpotIds default.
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
            // The feed is marked alive before parsing, so even a message that yields no prices
            // counts as a sign of life.
            prices.note_feed_message();
            const auto message = json::parse(text, nullptr, false);
            for (const auto& tick : prices_from_stream_message(message, spots)) {
                // The desk hears only of instruments whose price update() accepted.
                if (prices.update(tick)) desk.on_price(tick.instrument_id);
            }
        },
        [&](bool connected) {
            // Without the feed no price is current any more, whatever its age.
            if (!connected) prices.mark_all_stale();
            // Both connecting and dropping publish a fresh health event; on a drop, prices are
            // first marked stale.
            publish(health_message(connected, prices, backend_name));
        });

    net::Router router;
    add_routes(router, desk, feed, {},
               [&] { return health_record(feed.connected(), prices, backend_name); });
    net::ServerOptions server_options;
    server_options.service_name = "interactive";
    server_options.port = *port;
    server_options.allowed_origins =
        config.get_list("security", "allowed_origins", net::default_allowed_origins());
    net::Server server(std::move(server_options), std::move(router));

    stream = server.add_websocket(
        "/ws", {.on_open = [&](const std::shared_ptr<net::WsConnection>& client) {
            client->send(health_message(feed.connected(), prices, backend_name));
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
    // Keeps chores.run from returning while no timer is pending.
    auto chores_work = boost::asio::make_work_guard(chores);
    SnapshotPacer pacer(kSnapshotQuiet, kSnapshotMaxWait);
    Ticker snapshots(chores, kSnapshotTick, [&] {
        // The pacer is given the desk's change count and the current time, and snapshots are
        // rendered only when it says they are due.
        if (!pacer.due(desk.change_count(), std::chrono::steady_clock::now())) return;
        for (auto& text : desk.snapshot_messages()) publish(std::move(text));
    });
    Ticker heartbeat(chores, kHeartbeatInterval, [&] {
        // Every 10 s clients get a ping and then the current health.
        publish(R"({"event":"ping"})");
        publish(health_message(feed.connected(), prices, backend_name));
    });
    // The desk's day roll is checked every second.
    Ticker day_roll_clock(chores, kDayRollInterval, [&] { desk.on_clock(); });
    std::thread chores_thread([&chores] { chores.run(); });

    server.run_until_signal();
    spdlog::info("stopping");
    // Periodic work is stopped and its thread joined first, so no tick touches the desk or feed
    // while they shut down; the link, the feed and then the server follow.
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
    // Any exception escaping run is logged and turned into exit code 1.
    try {
        return run();
    } catch (const std::exception& e) {
        spdlog::error("interactive stopped: {}", e.what());
        return 1;
    }
}
