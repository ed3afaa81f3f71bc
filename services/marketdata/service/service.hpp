#pragma once
// The market data service: HTTP handlers, the stream, the tick loop and the history kept in
// SQLite, on the paper market or a broker's feed (MarketFeed). One instance per process;
// main() is the composition root.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "history_store.hpp"
#include "kz/net/router.hpp"
#include "kz/net/server.hpp"
#include "market_feed.hpp"
#include "paper_market.hpp"
#include "session_clock.hpp"

namespace kz::md {

class MarketDataService {
  public:
    // `clock` gives epoch milliseconds; tests pass a fake one to walk through a day.
    // `feed` null: the paper market.
    MarketDataService(MarketSettings settings, market::Universe universe,
                      const std::string& db_path, SessionMode session = SessionMode::Always,
                      std::function<std::int64_t()> clock = {},
                      std::unique_ptr<MarketFeed> feed = nullptr);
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

    // Settles the contracts whose expiry has closed (final price at intrinsic value against
    // the last spot, then out of the chain, the master and the saved subscription) and
    // moves the trading date at India midnight. The tick loop calls it before every step.
    struct Settlement {
        std::int64_t instrument_id = 0;
        double price = 0;
    };
    std::vector<Settlement> roll_day(std::int64_t now_ms);
    Date trading_date() const;

  private:
    struct SubscriptionResult {
        std::vector<market::OptionContract> contracts;
        std::string error;  // empty when valid
    };
    SubscriptionResult resolve_subscription(const nlohmann::json& body);
    // Later: at start-up the broker is asked once the service listens (run_ticks).
    enum class AskFeed { Now, Later };
    // The feed's refusal as an error text; empty when the legs stream.
    std::string apply_contracts(const std::vector<market::OptionContract>& contracts,
                                bool subscribe_oi, AskFeed ask = AskFeed::Now);
    void catch_up_with_feed();
    // The master as the feed lists it now; an error text when it could not.
    std::string save_listed_master(std::int64_t now_ms, const char* why);
    // The contract of an id the master, a streamed leg or (paper only) the id scheme knows.
    std::optional<market::OptionContract> lookup_contract(std::int64_t id);
    // The feed's events, sent out in order by the tick loop.
    void on_feed_event(std::string text);
    void ensure_spot_session(const market::IndexSpec& spec, Date day);
    void ensure_option_session(const market::OptionContract& c, Date day);
    // A past session's candles as stored, else made from its ticks or generated, without
    // writing anything: reads never grow the database.
    std::vector<Candle> session_candles(std::int64_t id, Date day);
    // Ids a read may ask about: the spots, the master, the streamed legs, and contracts
    // that left the master but still have history on disk.
    bool is_known_instrument(std::int64_t id);
    bool is_trading_day_of(std::int64_t id, Date d) const;
    void pack_earlier_ticks();
    void prune_saved_subscription(std::int64_t now_ms);
    void roll_old_ticks_into_candles();
    void run_ticks();
    void run_writer();
    nlohmann::json full_chain_locked(std::int64_t now_ms);

    MarketSettings settings_;
    market::Universe universe_;
    std::unique_ptr<MarketFeed> feed_;
    SessionClock session_;
    std::function<std::int64_t()> clock_;
    HistoryStore store_;
    // The trading date moves while handlers run; read it through trading_date().
    mutable std::mutex day_mutex_;
    Date today_;
    std::int64_t today_start_ms_;
    std::mutex roll_mutex_;  // one roll at a time (tick loop, start-up, tests)
    // Nothing to roll before this instant (the next expiry close or midnight); 0: look now.
    std::atomic<std::int64_t> next_roll_ms_{0};

    std::mutex market_mutex_;
    PaperMarket market_;
    bool subscribe_oi_ = false;
    std::array<double, 2> day_open_{};

    std::mutex subscribe_mutex_;  // the stored subscription is always the one streaming

    std::mutex feed_events_mutex_;
    std::vector<net::SharedText> feed_events_;

    std::mutex pending_mutex_;
    std::vector<StoredTick> pending_ticks_;
    std::vector<OiPoint> pending_oi_;
    std::vector<std::pair<Date, BaselineEntry>> pending_baselines_;
    // A broker feed's legs whose baseline of `baseline_day_` is on its way to the store
    // (tick loop only).
    Date baseline_day_{};
    std::unordered_set<std::int64_t> baseline_saved_;
    void note_oi_baselines(const std::vector<std::size_t>& oi_changed, std::int64_t now_ms);
    // Whether either index trades now: the paper market by its session setting, a broker's
    // market by the exchanges' hours.
    bool market_open(std::int64_t now_ms) const;

    std::shared_ptr<net::WsChannel> channel_;
    // Stream clients, and whether each asked for one tick's option deltas as one message
    // ("/ws?batch=1"). While none has, the channel broadcasts one message per record as ever.
    struct StreamClient {
        std::weak_ptr<net::WsConnection> conn;
        bool batched = false;
    };
    std::mutex clients_mutex_;
    std::unordered_map<std::uint64_t, StreamClient> clients_;
    std::size_t batched_count_ = 0;
    // Sends one tick's messages; [delta_begin, delta_end) are its option deltas and
    // [oi_begin, oi_end) its OI updates, which clients that asked for batched frames get as
    // one list message each.
    void publish_tick(std::shared_ptr<std::vector<net::SharedText>> batch, std::size_t delta_begin,
                      std::size_t delta_end, std::size_t oi_begin = 0, std::size_t oi_end = 0);
    // A relay batch of a feed that streams its own events (feed_relay.cpp).
    void publish_feed_events(std::shared_ptr<std::vector<net::SharedText>> batch);
    std::atomic<bool> running_{false};
    std::atomic<bool> full_update_requested_{false};
    std::atomic<bool> pack_due_{false};  // the day rolled: earlier ticks are to be packed
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::thread tick_thread_;
    std::thread writer_thread_;
};

}  // namespace kz::md
