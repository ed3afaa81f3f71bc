// marketdata: the market data service, on the paper market (the default) or an XTS broker.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>

#include "backtest_jobs.hpp"
#include "kz/config.hpp"
#include "kz/logging.hpp"
#include "kz/net/server.hpp"
#include "kz/xts/settings.hpp"
#include "service.hpp"
#include "xts/xts_market_feed.hpp"

int main() {
    // Logging starts first so that any startup error below is logged.
    kz::init_logging("marketdata");
    try {
        // Exit code 2 means a configuration problem, 1 an uncaught exception and 0 a clean stop
        // after a signal.
        const auto port = kz::net::parse_port(kz::env_or("XTS_PORT", "5001"));
        if (!port) {
            spdlog::error("XTS_PORT is not a port number");
            return 2;
        }
        // Each path comes from its environment variable and falls back to the working directory.
        const auto config_path = kz::env_or("XTS_CONFIG_PATH", "config.ini");
        const auto env_path = kz::env_or("XTS_ENV_PATH", ".env");
        const auto runtime_dir = kz::env_or("XTS_RUNTIME_DIR", ".");
        auto cfg = kz::IniConfig::load_file(config_path);
        // Anything other than paper or xts in the backend setting stops the process before the
        // store is opened.
        const auto backend = kz::xts::backend_for(cfg, "marketdata");
        if (!backend) {
            spdlog::error("[backend] marketdata must be paper or xts");
            return 2;
        }
        // Broker keys are read here and held as secrets: values are never logged.
        auto env = kz::EnvFile::load_file(env_path);
        // Only the number of .env entries is logged, never their contents.
        spdlog::info("config {} ({} entries in .env)", config_path, env.size());

        auto settings = kz::md::MarketSettings::from_config(cfg);
        auto universe = kz::market::Universe::from_config(cfg);
        // The runtime directory is created up front because both databases are placed in it.
        std::filesystem::create_directories(runtime_dir);
        const auto db_path = (std::filesystem::path(runtime_dir) / "marketdata.db").string();

        // The feed stays null on the paper backend and is handed to the service that way.
        std::unique_ptr<kz::md::MarketFeed> feed;
        if (*backend == kz::xts::Backend::Xts) {
            auto loaded = kz::xts::load_settings(cfg, env, kz::xts::Api::MarketData);
            if (!loaded.settings) {
                // Serving paper prices to a trader who asked for the broker's would be worse
                // than not starting: say what is missing and stop.
                spdlog::error("[backend] marketdata = xts: {}", loaded.error);
                return 2;
            }
            // Each [xts] timeout is read in milliseconds and raised to at least 1. For example, 0
            // or -5 becomes 1 ms.
            auto ms = [&](const char* key, long long fallback) {
                return std::chrono::milliseconds(std::max(1LL, cfg.get_int("xts", key, fallback)));
            };
            spdlog::info("XTS market data broker {}:{}, store {}", loaded.settings->root.host,
                         loaded.settings->root.port, db_path);
            feed = std::make_unique<kz::md::xts::XtsMarketFeed>(
                kz::md::xts::XtsFeedOptions{.api = *loaded.settings,
                                            .rate = settings.risk_free_rate,
                                            .silence_timeout = ms("silence_timeout_ms", 30000),
                                            .reconnect_delay = ms("reconnect_delay_ms", 2000),
                                            .request_timeout = ms("request_timeout_ms", 10000),
                                            .master_timeout = ms("master_timeout_ms", 120000),
                                            .greeks_interval = ms("greeks_interval_ms", 250)},
                universe);
        } else {
            spdlog::info("paper market: seed {}, tick {} ms{}, store {}", settings.seed,
                         settings.effective_interval_ms(), settings.firehose ? " (firehose)" : "",
                         db_path);
        }

        const auto session = kz::md::session_mode_from_config(cfg);
        spdlog::info("market session: {}", kz::md::to_string(session));
        // The service is built and prepared before any route exists, so no request can reach it
        // first.
        kz::md::MarketDataService service(settings, universe, db_path, session, {},
                                          std::move(feed));
        service.prepare();

        // Backtest jobs keep their own database and read ticks from the market data store. A
        // negative backtest_workers count becomes 0.
        kz::md::backtest::BacktestJobs backtest(
            settings, universe,
            {.db_path = (std::filesystem::path(runtime_dir) / "backtest_jobs.db").string(),
             .ticks_db_path = db_path,
             .generated_expiries =
                 static_cast<int>(cfg.get_int("marketdata", "backtest_generated_expiries", 12)),
             .workers = static_cast<unsigned>(
                 std::max(0LL, cfg.get_int("marketdata", "backtest_workers", 0)))});

        // Both the service and the backtest jobs register on one router served by one server.
        kz::net::Router router;
        service.add_routes(router);
        backtest.add_routes(router);
        kz::net::ServerOptions options{
            .service_name = "marketdata",
            .port = *port,
            .allowed_origins =
                cfg.get_list("security", "allowed_origins", kz::net::default_allowed_origins()),
        };
        // The defaults are a 256 KiB request body, a 64 KiB WebSocket message, a 50,000-message
        // outbound queue and 2 I/O threads.
        options.limits.max_body_bytes =
            static_cast<std::size_t>(cfg.get_int("marketdata", "max_body_bytes", 256 * 1024));
        options.limits.max_ws_message_bytes =
            static_cast<std::size_t>(cfg.get_int("marketdata", "max_ws_message_bytes", 64 * 1024));
        options.limits.max_outbound_queue =
            static_cast<std::size_t>(cfg.get_int("marketdata", "max_outbound_queue", 50'000));
        options.threads = static_cast<int>(cfg.get_int("marketdata", "io_threads", 2));

        kz::net::Server server(options, std::move(router));
        // The WebSocket channel must be added before the server starts. The service only gets it
        // once the server is running.
        auto channel = server.add_websocket("/ws", service.stream_handlers());
        server.start();
        service.start(channel);
        // Blocks until a signal arrives; the service is then stopped before main returns.
        server.run_until_signal();
        service.stop();
        spdlog::info("stopped");
        return 0;
    } catch (const std::exception& e) {
        spdlog::error("fatal: {}", e.what());
        return 1;
    }
}
