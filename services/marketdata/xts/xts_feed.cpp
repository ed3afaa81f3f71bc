/*
 * Connects the broker's market-data API to the paper market. It logs in, downloads the
 * index-option master, subscribes instruments, and reads socket touchline and open-interest
 * records into per-instrument state under mutex_. on_event_text updates legs_ and spots_,
 * refreshes greeks no more often than greeks_interval allows, and publishes update texts.
 * copy_into later copies whatever changed into a PaperMarket and reports which legs and spots
 * moved. subscribed_ remembers every requested id, so the socket's on_state handler can subscribe
 * again after a reconnect, and a refused connection sets needs_login_ so the next connect logs in
 * first.
 */
#include "xts/xts_feed.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "events.hpp"
#include "kz/whole_number.hpp"
#include "xts/implied_vol.hpp"
#include "xts/record_fields.hpp"

namespace kz::md::xts {

using kz::xts::Idempotent;
using kz::xts::Verb;
using nlohmann::json;

namespace {
// Subscription calls are split into chunks of this many ids.
constexpr std::size_t kSubscribeChunk = 50;  // instruments per subscription call

// Maps a derivatives segment name to its subscription code: BSEFO is 12, and any other name, NSEFO
// included, is 2.
int segment_code(const std::string& segment) { return segment == "BSEFO" ? 12 : 2; }

// A count or an id: 0 when it is no whole number an int64 can hold.
std::int64_t whole(double v) { return kz::truncated_int64(v).value_or(0); }
}  // namespace

// Open on weekdays from kSessionOpen up to, but not including, kSessionClose, by India minute of
// day.
bool india_market_open() {
    const auto now = kz::now_ms();
    const int minute = india_minute_of_day(now);
    return is_weekday(india_date_of_ms(now)) && minute >= kSessionOpen.count() &&
           minute < kSessionClose.count();
}

// Rows are split on commas and fields on '|'. A row with fewer than six fields, or with any of the
// first six unreadable, is skipped without notice.
std::vector<Bar> parse_ohlc(std::string_view text) {
    std::vector<Bar> out;
    while (!text.empty()) {
        const auto comma = text.find(',');
        auto row = text.substr(0, comma);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        std::array<std::string_view, 7> f{};
        std::size_t n = 0;
        // Takes at most seven fields and drops the rest; only the first six are read.
        while (n < f.size()) {
            const auto bar = row.find('|');
            f[n++] = row.substr(0, bar);
            if (bar == std::string_view::npos) break;
            row.remove_prefix(bar + 1);
        }
        if (n < 6) continue;
        Bar b;
        std::int64_t secs = 0;
        auto read = [](std::string_view s, auto& v) {
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            return ec == std::errc() && p == s.data() + s.size();
        };
        double volume = 0;
        if (!read(f[0], secs) || !read(f[1], b.open) || !read(f[2], b.high) || !read(f[3], b.low) ||
            !read(f[4], b.close) || !read(f[5], volume))
            continue;
        // Epoch seconds up to the year 9999; a larger number is a broken row, not a time.
        constexpr std::int64_t kLatestSeconds = 253402300799;
        // A volume with no int64 value rejects the row, as does a negative time or one past
        // kLatestSeconds.
        const auto whole_volume = kz::truncated_int64(volume);
        if (secs < 0 || secs > kLatestSeconds || !whole_volume) continue;
        // Epoch seconds become milliseconds; the kLatestSeconds cap keeps this product far inside
        // int64.
        b.time_ms = secs * 1000;
        b.volume = *whole_volume;
        out.push_back(b);
    }
    return out;
}

// The session gets the market-data login path and the request timeout, and every REST call below
// goes through it.
XtsFeed::XtsFeed(XtsFeedOptions options, market::Universe universe, Publish publish)
    : options_(std::move(options)),
      universe_(std::move(universe)),
      publish_(std::move(publish)),
      session_({.api = options_.api,
                .login_path = "/apimarketdata/auth/login",
                .timeout = options_.request_timeout},
               redactor_) {}

// Stops the socket, whose handlers capture this.
XtsFeed::~XtsFeed() { stop(); }

std::int64_t XtsFeed::now() const {
    // An injected clock, when set, replaces the system clock for every timestamp the feed takes.
    if (options_.now_ms) return options_.now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

kz::xts::ApiResult XtsFeed::login() { return session_.login(); }

// The caller holds mutex_. Options whose name the universe lacks, or whose expiry does not parse,
// are skipped. An existing leg with the same id is replaced.
void XtsFeed::add_master_locked(const MasterOption& o) {
    const auto* spec = universe_.find(o.name);
    const auto expiry = parse_iso(o.expiry);
    if (!spec || !expiry) return;
    Leg leg;
    leg.spec = spec;
    leg.state.contract =
        market::OptionContract{.id = o.instrument_id,
                               .index = spec->index,
                               .segment = o.segment,
                               .expiry = *expiry,
                               .strike = o.strike,
                               .type = o.is_call ? market::OptionType::CE : market::OptionType::PE,
                               .lot_size = static_cast<int>(o.lot_size),
                               .freeze_limit = static_cast<int>(o.freeze_quantity),
                               .trading_symbol = o.display_name};
    // The leg's event texts are built once here and kept with the leg for every later publish.
    leg.texts = events::leg_texts(*spec, leg.state.contract);
    legs_[o.instrument_id] = std::move(leg);
}

XtsFeed::MasterSummary XtsFeed::load_master() {
    MasterSummary summary;
    const json body = {{"exchangeSegmentList", {"NSEFO", "BSEFO"}}};
    const auto answer = session_.call(Verb::post, "/apimarketdata/instruments/master", &body,
                                      Idempotent::Yes, options_.master_timeout);
    if (!answer.ok()) {
        summary.error = "Broker: " + answer.message;
        return summary;
    }
    // The master arrives as one text field; any other JSON type counts as an error.
    if (!answer.result.is_string()) {
        summary.error = "the broker's master was not text";
        return summary;
    }
    // Parsed before the lock is taken; only NIFTY and SENSEX options are kept.
    auto parsed = parse_master(answer.result.get_ref<const std::string&>(), {"NIFTY", "SENSEX"});
    std::lock_guard lock(mutex_);
    master_ = std::move(parsed.options);
    // Legs already streaming keep their prices across a new download.
    for (const auto& o : master_)
        if (!legs_.count(o.instrument_id)) add_master_locked(o);
    summary.ok = true;
    summary.options = master_.size();
    summary.malformed = parsed.malformed;
    spdlog::info("XTS master: {} index options ({} rows unreadable)", summary.options,
                 summary.malformed);
    return summary;
}

std::vector<MasterOption> XtsFeed::master() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers read it without holding the lock.
    return master_;
}

kz::xts::ApiResult XtsFeed::subscribe(const std::vector<std::int64_t>& ids) {
    {
        // Remembered before the broker is asked: a broker that is away now gets the
        // whole list again when its socket comes back.
        std::lock_guard lock(mutex_);
        subscribed_.insert(ids.begin(), ids.end());
    }
    kz::xts::ApiResult last;
    last.outcome = kz::xts::Outcome::Ok;
    // Each chunk is subscribed twice: first with code 1501, then with 1510. These match the
    // touchline and open-interest events that on_event_text reads.
    for (int code : {1501, 1510}) {
        for (std::size_t at = 0; at < ids.size(); at += kSubscribeChunk) {
            json list = json::array();
            {
                // The lock is taken for each chunk and released before the HTTP call, so socket
                // events are not held up by the broker.
                std::lock_guard lock(mutex_);
                for (std::size_t i = at; i < std::min(ids.size(), at + kSubscribeChunk); ++i) {
                    auto it = legs_.find(ids[i]);
                    const auto* spot = universe_.find_spot(ids[i]);
                    const std::string segment = it != legs_.end()
                                                    ? it->second.state.contract.segment
                                                    : (spot ? spot->segment : "NSEFO");
                    // Index spots stream from the cash segments.
                    const int seg =
                        spot ? (spot->segment == "BSEFO" ? 11 : 1) : segment_code(segment);
                    list.push_back({{"exchangeSegment", seg}, {"exchangeInstrumentID", ids[i]}});
                }
            }
            const json body = {{"instruments", list}, {"xtsMessageCode", code}};
            auto r = session_.call(Verb::post, "/apimarketdata/instruments/subscription", &body,
                                   Idempotent::Yes);
            // A reply of Already Subscribed counts as success for that chunk.
            if (!r.ok() && r.message.find("Already Subscribed") != std::string::npos) continue;
            // The first other failure stops the remaining chunks and codes; subscribed_ still
            // holds every id for the next reconnect.
            if (!r.ok()) return r;
            last = std::move(r);
        }
    }
    // With no ids, the loops never run and the default Ok result comes back.
    return last;
}

void XtsFeed::track(const std::vector<market::OptionContract>& contracts) {
    std::lock_guard lock(mutex_);
    for (const auto& c : contracts) {
        // Contracts already tracked, whether from the master or an earlier call, keep their legs.
        if (legs_.count(c.id)) continue;
        Leg leg;
        // Looks up the contract's index in the universe, so every index a contract names must be
        // one the universe holds.
        leg.spec = &universe_.spec(c.index);
        leg.state.contract = c;
        leg.texts = events::leg_texts(*leg.spec, c);
        legs_[c.id] = std::move(leg);
    }
}

// Copies into the market only what changed since the last copy, tracked per leg in leg.copied. The
// result lists the changed legs' positions in market.legs().
StepResult XtsFeed::copy_into(PaperMarket& market) {
    StepResult out;
    const auto at = Steady::now();
    const auto now_ms = now();
    std::lock_guard lock(mutex_);
    auto& legs = market.legs();
    for (std::size_t k = 0; k < legs.size(); ++k) {
        auto& into = legs[k];
        const auto it = legs_.find(into.contract.id);
        if (it == legs_.end()) continue;
        auto& leg = it->second;
        // A leg whose last trades came faster than its greeks are solved is brought up to date
        // here, off the socket's thread, for the chain the handlers and the full update read.
        refresh_greeks_locked(leg, at, now_ms);
        const auto& from = leg.state;
        auto& seen = leg.copied;
        // Greeks can change with the spot alone, without a new trade, so they are compared on
        // their own timestamp.
        if (seen.greeks_at != leg.greeks_at) {
            into.greeks = from.greeks;
            seen.greeks_at = leg.greeks_at;
        }
        if (from.last_trade_ms != seen.last_trade_ms || from.price != seen.price) {
            into.price = from.price;
            into.greeks = from.greeks;
            into.volume = from.volume;
            into.turnover = from.turnover;
            into.last_qty = from.last_qty;
            into.last_trade_ms = from.last_trade_ms;
            // Adds each newly seen trade's last quantity to a running total.
            into.unstored_qty += from.last_qty;
            seen.last_trade_ms = from.last_trade_ms;
            seen.price = from.price;
            out.repriced.push_back(k);
            out.traded.push_back(k);
        }
        // An open interest of zero, or one unchanged since the last copy, is ignored.
        if (from.oi != seen.oi && from.oi > 0) {
            into.oi = from.oi;
            // The day's first open interest seen is the day's baseline.
            if (into.oi_baseline == 0) into.oi_baseline = from.oi;
            seen.oi = from.oi;
            out.oi_changed.push_back(k);
        }
    }
    for (const auto& spec : universe_.specs()) {
        const auto it = spots_.find(spec.spot_id);
        if (it == spots_.end()) continue;
        const auto i = static_cast<std::size_t>(spec.index);
        auto& spot = market.spot_mut(spec.index);
        spot.price = it->second.price;
        spot.volume = it->second.volume;
        // spots_changed is true only when the price differs from the one copied last time.
        out.spots_changed[i] = copied_spots_[i] != it->second.price;
        copied_spots_[i] = it->second.price;
    }
    return out;
}

void XtsFeed::resubscribe() {
    std::vector<std::int64_t> ids;
    {
        // subscribe takes mutex_ itself, so the ids are copied out and the lock released first.
        std::lock_guard lock(mutex_);
        ids.assign(subscribed_.begin(), subscribed_.end());
    }
    if (ids.empty()) return;
    // Runs on every reconnect, so the broker hears of every remembered id again.
    const auto r = subscribe(ids);
    if (r.ok())
        spdlog::info("XTS market data: {} instruments subscribed again", ids.size());
    else
        spdlog::error("XTS market data: subscribing again failed: {}", r.message);
}

std::optional<std::vector<Bar>> XtsFeed::history(std::int64_t id, const std::string& segment,
                                                 const std::string& start, const std::string& end) {
    // Only spaces are percent-encoded: "a b" becomes "a%20b".
    auto enc = [](const std::string& s) {
        std::string out;
        for (char c : s) out += c == ' ' ? std::string("%20") : std::string(1, c);
        return out;
    };
    const auto path = "/apimarketdata/instruments/ohlc?exchangeSegment=" + segment +
                      "&exchangeInstrumentID=" + std::to_string(id) + "&startTime=" + enc(start) +
                      "&endTime=" + enc(end) + "&compressionValue=60";
    const auto answer = session_.call(Verb::get, path, nullptr, Idempotent::Yes);
    if (!answer.ok()) {
        spdlog::warn("XTS history for {} failed: {}", id, answer.message);
        return std::nullopt;
    }
    // A missing field reads as empty text, which gives no bars.
    return parse_ohlc(answer.result.value("dataReponse", ""));
}

void XtsFeed::on_event(const std::string& name, const json& data) {
    // Serialises the parsed data again, so both socket paths go through the same text reader.
    on_event_text(name, data.dump());
}

// The caller holds mutex_. Nothing is done when neither the option price nor the spot has changed
// since the last solve, or when that solve is younger than greeks_interval. A first solve, with
// greeks_at still unset, is never held back.
bool XtsFeed::refresh_greeks_locked(Leg& leg, Steady::time_point at, std::int64_t now_ms) {
    const auto found = spots_.find(leg.spec->spot_id);
    const double spot = found == spots_.end() ? 0.0 : found->second.price;
    auto& state = leg.state;
    if (state.price == leg.greeks_price && spot == leg.greeks_spot) return false;
    if (leg.greeks_at != Steady::time_point{} && at - leg.greeks_at < options_.greeks_interval)
        return false;
    state.greeks = {};  // "no IV" unless solved: every greek stays 0
    // A missing spot reads as 0, which leaves every greek at zero.
    if (spot > 0 && state.price > 0) {
        const auto right = state.contract.type == market::OptionType::CE ? Right::Call : Right::Put;
        if (auto g =
                greeks_from_price(right, state.price, spot, state.contract.strike,
                                  years_to_expiry(state.contract.expiry, now_ms), options_.rate))
            state.greeks = *g;
    }
    // The inputs are recorded even when no IV was found, so the same bad price is not solved
    // again.
    leg.greeks_price = state.price;
    leg.greeks_spot = spot;
    leg.greeks_at = at;
    return true;
}

void XtsFeed::on_event_text(std::string_view name, std::string_view data) {
    ++events_;
    // 1501 and 1512 records are read as touchlines and 1510 as open interest. Any other event only
    // raises the counter.
    const bool touchline = name == "1501-json-full" || name == "1512-json-full";
    if (!touchline && name != "1510-json-full") return;
    const auto read = read_record(data);
    if (!read) return;
    const auto& record = *read;
    // An id that is not a whole int64 becomes 0.
    const auto id = whole(record.id);
    // Up to two messages are built under the lock and published once it is released, so publish_
    // never runs with mutex_ held.
    std::array<std::string, 2> out;
    {
        std::lock_guard lock(mutex_);
        const auto now_ms = now();
        if (touchline) {
            const auto& touch = record.touch();
            const double ltp = touch.ltp;
            // A last price that is zero, negative or NaN drops the whole record.
            if (!(ltp > 0)) return;
            // Spot ids are checked first, so an id that is both a spot and a leg updates only the
            // spot.
            if (const auto* spec = universe_.find_spot(id)) {
                auto& s = spots_[id];
                s.price = ltp;
                s.volume = whole(touch.total_qty);
                out[0] = events::spot_update(*spec, ltp);
                out[1] = events::spot_touchline(*spec, s, now_ms);
            } else if (auto it = legs_.find(id); it != legs_.end()) {
                auto& leg = it->second.state;
                leg.price = ltp;
                // The misspelt key wins whenever it is present.
                leg.last_qty = whole(touch.has_misspelt ? touch.last_qty_misspelt : touch.last_qty);
                const auto volume = whole(touch.total_qty);
                // A volume of zero keeps the previous volume and turnover.
                if (volume > 0) {
                    leg.volume = volume;
                    // Turnover is the average price times the volume: 102.5 × 400 = 41000.
                    leg.turnover = touch.avg_price * static_cast<double>(volume);
                }
                // The trade time is when the record arrived, taken from now(), not a time sent by
                // the broker.
                leg.last_trade_ms = now_ms;
                // May be held back by the interval; copy_into refreshes again later.
                refresh_greeks_locked(it->second, Steady::now(), now_ms);
                out[0] = events::option_delta(it->second.texts, leg);
                out[1] = events::option_touchline(it->second.texts, leg, now_ms);
            }
        } else if (auto it = legs_.find(id); it != legs_.end()) {
            // Open interest for an id with no leg is ignored.
            it->second.state.oi = whole(record.oi);
            out[0] = events::oi_update(*it->second.spec, it->second.state);
        }
    }
    for (auto& m : out)
        if (!m.empty()) publish_(std::move(m));
}

void XtsFeed::start() {
    // A second start does nothing while the client exists.
    if (socket_) return;
    kz::xts::SocketIoOptions options{
        .root = options_.api.root,
        .verify_tls = options_.api.verify_tls,
        .path = "/apimarketdata/socket.io/",
        .query = {},
        .reconnect_delay = options_.reconnect_delay,
        .silence_timeout = options_.silence_timeout,
        .watch_silence = options_.market_open,
        .refresh_query =
            [this] {
                // Runs before each connect. It logs in again after a refusal, or when no token is
                // held yet. A failed login still builds a query with whatever token the session
                // has.
                if (needs_login_.exchange(false) || session_.token().empty())
                    (void)session_.login();
                return "token=" + session_.token() + "&userID=" + session_.user_id() +
                       "&publishFormat=JSON&broadcastMode=Full";
            },
    };
    socket_ = std::make_unique<kz::xts::SocketIoClient>(
        std::move(options),
        kz::xts::SocketIoHandlers{
            .on_event = {},
            .on_event_text = [this](std::string_view name,
                                    std::string_view data) { on_event_text(name, data); },
            .on_state =
                [this](bool up, const std::string& why) {
                    if (up) {
                        spdlog::info("XTS market data socket connected");
                        // Subscribes again on every connect, from the socket's handler.
                        resubscribe();
                    } else {
                        spdlog::warn("XTS market data socket down: {}", why);
                        // Only a reason that begins with "refused" asks for a fresh login before
                        // the next connect.
                        if (why.rfind("refused", 0) == 0) needs_login_ = true;
                    }
                    // Every change of state, up or down, is published.
                    publish_(events::status(up));
                }},
        redactor_);
    socket_->start();
}

void XtsFeed::stop() {
    // The client stays allocated after stopping, so a later start() does nothing.
    if (socket_) socket_->stop();
}

// False before start() as well as while the socket is down.
bool XtsFeed::connected() const { return socket_ && socket_->connected(); }

}  // namespace kz::md::xts
