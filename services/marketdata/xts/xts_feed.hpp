#pragma once
// The market data feed of a real XTS broker: login, the instrument master, subscriptions,
// and the streaming socket's touchline and open-interest events turned into the same
// stream messages the paper market sends (option_chain_delta, touchline, spot_update,
// oi_update, status), with greeks from each option's implied volatility.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "events.hpp"
#include "kz/instruments.hpp"
#include "kz/xts/rest.hpp"
#include "kz/xts/socketio.hpp"
#include "paper_market.hpp"
#include "xts/xts_master.hpp"

namespace kz::md::xts {

using Publish = std::function<void(std::string)>;

bool india_market_open();

struct XtsFeedOptions {
    kz::xts::XtsApiSettings api;
    double rate = 0.065;
    std::chrono::milliseconds silence_timeout{30000};
    std::chrono::milliseconds reconnect_delay{2000};
    std::chrono::milliseconds request_timeout{10000};
    // The full NSEFO + BSEFO master is tens of megabytes built on the broker's side: it
    // gets far longer than an ordinary call before it counts as unanswered.
    std::chrono::milliseconds master_timeout{120000};
    // A busy leg trades many times a second and each implied volatility is an iterative
    // solve: a leg's greeks are solved again at most this often, and only when its price or
    // its index moved since. Between solves its price events carry the latest greeks.
    std::chrono::milliseconds greeks_interval{250};
    // A feed is expected to talk only while the exchange is open (weekdays, 09:15-15:30
    // India time); outside those hours silence is normal and not a fault.
    std::function<bool()> market_open = &india_market_open;
    std::function<std::int64_t()> now_ms = {};
};

struct Bar {
    std::int64_t time_ms = 0;
    double open = 0, high = 0, low = 0, close = 0;
    std::int64_t volume = 0;
};
// "epoch|open|high|low|close|volume|oi|," rows of the OHLC answer; malformed rows skipped.
std::vector<Bar> parse_ohlc(std::string_view text);

class XtsFeed {
  public:
    XtsFeed(XtsFeedOptions options, market::Universe universe, Publish publish);
    ~XtsFeed();
    XtsFeed(const XtsFeed&) = delete;
    XtsFeed& operator=(const XtsFeed&) = delete;

    kz::xts::ApiResult login();
    // Downloads the NSEFO and BSEFO masters and keeps the NIFTY and SENSEX options.
    struct MasterSummary {
        bool ok = false;
        std::string error;
        std::size_t options = 0;
        std::size_t malformed = 0;
    };
    MasterSummary load_master();
    [[nodiscard]] std::vector<MasterOption> master() const;
    // Touchline and open interest for each id; a "already subscribed" refusal is fine.
    kz::xts::ApiResult subscribe(const std::vector<std::int64_t>& ids);
    std::optional<std::vector<Bar>> history(std::int64_t id, const std::string& segment,
                                            const std::string& start, const std::string& end);

    // Streams these contracts too (say, from the stored master while the broker's is not
    // downloaded yet); legs already known keep their state.
    void track(const std::vector<market::OptionContract>& contracts);
    // Copies the latest prices, greeks, volumes and open interest into the service's market
    // state; says which legs traded, which open interests moved and which spots changed.
    StepResult copy_into(PaperMarket& market);

    void start();
    void stop();
    [[nodiscard]] bool connected() const;
    [[nodiscard]] std::uint64_t events_seen() const { return events_.load(); }

    // One socket event ("1501-json-full", "1510-json-full", "1512-json-full", ...), its data
    // as JSON text: the socket's path, read in one pass without building a document.
    void on_event_text(std::string_view name, std::string_view data);
    // The same event already parsed.
    void on_event(const std::string& name, const nlohmann::json& data);

  private:
    using Steady = std::chrono::steady_clock;
    struct Copied {
        std::int64_t last_trade_ms = 0;
        std::int64_t oi = -1;
        double price = 0;
        Steady::time_point greeks_at{};
    };
    struct Leg {
        LegState state;
        const market::IndexSpec* spec = nullptr;
        // The price and index level the greeks were solved at, and when.
        double greeks_price = 0;
        double greeks_spot = 0;
        Steady::time_point greeks_at{};
        Copied copied;           // what copy_into last handed over
        events::LegTexts texts;  // the fixed parts of its stream messages
    };
    std::array<double, 2> copied_spots_{};
    void add_master_locked(const MasterOption& option);
    std::int64_t now() const;
    // Solves the leg's greeks again when its price or index moved since the last solve and
    // the last one is at least greeks_interval old; true when it did.
    bool refresh_greeks_locked(Leg& leg, Steady::time_point at, std::int64_t now_ms);

    XtsFeedOptions options_;
    market::Universe universe_;
    Publish publish_;
    std::shared_ptr<kz::xts::Redactor> redactor_ = std::make_shared<kz::xts::Redactor>();
    kz::xts::Session session_;
    std::unique_ptr<kz::xts::SocketIoClient> socket_;
    std::atomic<bool> needs_login_{false};
    std::atomic<std::uint64_t> events_{0};

    mutable std::mutex mutex_;
    std::vector<MasterOption> master_;
    std::unordered_map<std::int64_t, Leg> legs_;
    std::unordered_map<std::int64_t, SpotState> spots_;
    // Everything asked for so far, asked again on every socket (re)connect: a broker
    // session that was renewed, or a socket that came back, starts with no subscriptions.
    std::set<std::int64_t> subscribed_;
    void resubscribe();
};

}  // namespace kz::md::xts
