#pragma once
// The market data service on the paper market: HTTP handlers, the stream, the tick loop and
// the history kept in SQLite. One instance per process; main() is the composition root.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "history_store.hpp"
#include "kz/net/router.hpp"
#include "kz/net/server.hpp"
#include "paper_market.hpp"

namespace kz::md {

class MarketDataService {
  public:
    MarketDataService(MarketSettings settings, market::Universe universe,
                      const std::string& db_path);
    ~MarketDataService();

    // Builds missing history, restores the master and the saved subscription. Call once,
    // before the server starts.
    void prepare();
    void add_routes(net::Router& router);
    net::WsHandlers stream_handlers();
    // Starts the tick loop and the store writer; events go to `channel`.
    void start(std::shared_ptr<net::WsChannel> channel);
    void stop();

    // Request handlers: pure request -> response functions.
    net::Response handle_status(const net::Request& r);
    net::Response handle_generate_master(const net::Request& r);
    net::Response handle_underlyings(const net::Request& r);
    net::Response handle_expiries(const net::Request& r);
    net::Response handle_strikes(const net::Request& r);
    net::Response handle_saved_subscription(const net::Request& r);
    net::Response handle_subscribe(const net::Request& r);
    net::Response handle_data(const net::Request& r);
    net::Response handle_ohlc(const net::Request& r);
    net::Response handle_chart_ticks(const net::Request& r);
    net::Response handle_cpr(const net::Request& r);
    net::Response handle_oi_snapshot(const net::Request& r);
    net::Response handle_oi_history(const net::Request& r);
    net::Response handle_oi_baseline(const net::Request& r);

    // The full chain record of every streamed leg ("/data", option_chain_update).
    nlohmann::json full_chain();
    std::size_t streamed_legs();

  private:
    struct SubscriptionResult {
        std::vector<market::OptionContract> contracts;
        std::string error;  // empty when valid
    };
    SubscriptionResult resolve_subscription(const nlohmann::json& body);
    void apply_contracts(const std::vector<market::OptionContract>& contracts, bool subscribe_oi);
    std::vector<market::OptionContract> master_contracts(double nifty_ref, double sensex_ref);
    void ensure_spot_session(const market::IndexSpec& spec, Date day);
    void ensure_option_session(const market::OptionContract& c, Date day);
    void roll_old_ticks_into_candles();
    void run_ticks();
    void run_writer();
    nlohmann::json full_chain_locked(std::int64_t now_ms);

    MarketSettings settings_;
    market::Universe universe_;
    HistoryStore store_;
    Date today_;
    std::int64_t today_start_ms_;

    std::mutex market_mutex_;
    PaperMarket market_;
    bool subscribe_oi_ = false;
    std::array<double, 2> day_open_{};

    std::mutex generate_mutex_;   // one on-demand history generation at a time
    std::mutex subscribe_mutex_;  // the stored subscription is always the one streaming

    std::mutex pending_mutex_;
    std::vector<StoredTick> pending_ticks_;
    std::vector<OiPoint> pending_oi_;

    std::shared_ptr<net::WsChannel> channel_;
    std::atomic<bool> running_{false};
    std::atomic<bool> full_update_requested_{false};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::thread tick_thread_;
    std::thread writer_thread_;
};

}  // namespace kz::md
