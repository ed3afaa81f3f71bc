// The stream: the tick loop, the store writer, the /ws clients and the full chain ("/data").
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "events.hpp"
#include "handler_support.hpp"
#include "history_gen.hpp"
#include "service.hpp"

namespace kz::md {

using json = nlohmann::json;
using net::Request;
using net::Response;
using namespace support;

// ---------------------------------------------------------------------------------------------
// Stream

net::WsHandlers MarketDataService::stream_handlers() {
    // Registers each socket in clients_ on open and removes it on close, keeping batched_count_
    // equal to the number of registered clients that asked for list framing. A new client is sent
    // the feed status, the market status and, when any leg is streamed, the whole chain, so it can
    // draw before the next tick. Messages from clients are ignored.
    return net::WsHandlers{
        .on_open =
            [this](const std::shared_ptr<net::WsConnection>& conn) {
                {
                    // Only the exact value "1" turns framing on; any other value, or no query at
                    // all, leaves the client on one message per event.
                    const bool batched = conn->query_value(std::string(kBatchQuery)) == "1";
                    std::lock_guard lock(clients_mutex_);
                    clients_[conn->id()] = StreamClient{conn, batched};
                    if (batched) ++batched_count_;
                }
                // These sends happen after clients_mutex_ is released, so a slow socket does not
                // hold up publish_tick or other opens and closes.
                conn->send(events::status(feed_->connected()));
                conn->send(events::market_status(feed_->connected(), market_open(clock_())));
                if (streamed_legs() > 0) {
                    conn->send(events::wrap("option_chain_update", full_chain()));
                }
            },
        .on_message = [](const std::shared_ptr<net::WsConnection>&, std::string_view) {},
        .on_close =
            [this](std::uint64_t id) {
                std::lock_guard lock(clients_mutex_);
                auto it = clients_.find(id);
                // An id that was never registered, or was already removed, returns here and leaves
                // batched_count_ untouched.
                if (it == clients_.end()) return;
                if (it->second.batched) --batched_count_;
                clients_.erase(it);
            },
    };
}

// Sends one tick's batch. The index pairs are half-open ranges of the batch: option deltas in
// [delta_begin, delta_end) and OI updates in [oi_begin, oi_end). Plain clients get the batch
// unchanged. Batched clients get a copy in which each range of two or more events is replaced by
// one list message from its formatter. Both vectors are shared by pointer, so each is built once
// per tick whatever the number of clients.
void MarketDataService::publish_tick(std::shared_ptr<std::vector<net::SharedText>> batch,
                                     std::size_t delta_begin, std::size_t delta_end,
                                     std::size_t oi_begin, std::size_t oi_end) {
    // Before start there is no channel, and an empty tick has nothing to send.
    if (!channel_ || batch->empty()) return;
    // Each run of one event in the batch that a batched client gets as one list message.
    struct Run {
        std::size_t begin, end;
        std::string (*list)(std::span<const net::SharedText>);
    };
    std::vector<Run> runs;
    for (const Run& run : {Run{delta_begin, delta_end, &events::option_deltas},
                           Run{oi_begin, oi_end, &events::oi_updates}}) {
        // A run must lie inside the batch and hold at least two events. A tick with one delta at
        // [3,4) keeps it as a plain event, and an empty range such as [0,0) is dropped.
        if (run.end <= batch->size() && run.begin + 2 <= run.end) runs.push_back(run);
    }
    std::ranges::sort(runs, {}, &Run::begin);
    std::vector<std::pair<std::shared_ptr<net::WsConnection>, bool>> clients;
    {
        std::lock_guard lock(clients_mutex_);
        // Clients are gathered only when some client wants framing and there is a run to frame.
        // The list is a snapshot, and every send below happens outside the lock.
        if (batched_count_ > 0 && !runs.empty()) {
            clients.reserve(clients_.size());
            for (const auto& [id, client] : clients_) {
                if (auto conn = client.conn.lock())
                    clients.emplace_back(std::move(conn), client.batched);
            }
        }
    }
    if (clients.empty()) {
        channel_->broadcast_batch(std::move(batch));
        return;
    }
    // Each run's one message takes the run's place, so every other event keeps its order
    // relative to it.
    auto framed = std::make_shared<std::vector<net::SharedText>>();
    framed->reserve(batch->size());
    std::size_t at = 0;
    for (const Run& run : runs) {
        if (run.begin < at) continue;  // runs never overlap; one that did stays as it is
        // Trace with 10 events, deltas [2,6) and OI [7,9). Events 0 and 1 are copied, then the
        // delta list goes in and at becomes 6. Event 6 is copied, then the OI list goes in and at
        // becomes 9. The tail copy below adds event 9, giving 6 messages.
        framed->insert(framed->end(), batch->begin() + at, batch->begin() + run.begin);
        framed->push_back(std::make_shared<const std::string>(
            run.list(std::span(batch->data() + run.begin, run.end - run.begin))));
        at = run.end;
    }
    framed->insert(framed->end(), batch->begin() + at, batch->end());
    std::shared_ptr<const std::vector<net::SharedText>> plain = std::move(batch);
    for (const auto& [conn, wants_batch] : clients) conn->send_batch(wants_batch ? framed : plain);
}

// Runs on the feed's thread, which start hands this method as its callback, and run_ticks takes
// the whole queue each step. When the queue is full, new events are dropped and the ones already
// queued are kept.
void MarketDataService::on_feed_event(std::string text) {
    // Bounded: a tick loop held up (a master download at midnight) must not let a busy
    // feed eat the machine; the chain update that follows carries the prices anyway.
    constexpr std::size_t kMaxQueuedFeedEvents = 500'000;
    std::lock_guard lock(feed_events_mutex_);
    if (feed_events_.size() >= kMaxQueuedFeedEvents) return;
    feed_events_.push_back(std::make_shared<const std::string>(std::move(text)));
}

// Runs once, at the start of run_ticks, for a feed that is not simulated. The master is refreshed
// only if one exists and either its date differs from the trading date or a listed expiry falls
// before the listing day. The contracts of the legs already set up are then subscribed with the
// feed. A refusal is only logged.
void MarketDataService::catch_up_with_feed() {
    // The stored master and subscription served the start; now the broker is asked.
    const auto now = clock_();
    const Date listing_day = SessionClock::listing_day(now);
    bool stale = store_.master_date() != trading_date();
    for (const auto& spec : universe_.specs())
        for (Date d : store_.master_expiries(spec.name)) stale = stale || d < listing_day;
    if (stale && store_.master_count() > 0) (void)save_listed_master(now, "refreshed");
    std::vector<market::OptionContract> legs;
    {
        std::lock_guard lock(market_mutex_);
        for (const auto& leg : market_.legs()) legs.push_back(leg.contract);
    }
    if (legs.empty()) return;
    if (auto refused = feed_->subscribe(legs); !refused.empty())
        spdlog::error("saved subscription not streamed: {}", refused);
}

// The channel and running_ are set before either thread starts, so both loops see them from their
// first step. The feed's callback is installed before the tick thread exists.
void MarketDataService::start(std::shared_ptr<net::WsChannel> channel) {
    channel_ = std::move(channel);
    running_ = true;
    feed_->start([this](std::string text) { on_feed_event(std::move(text)); });
    tick_thread_ = std::thread([this] { run_ticks(); });
    writer_thread_ = std::thread([this] { run_writer(); });
}

void MarketDataService::stop() {
    // The exchange lets stop run once only, so the destructor's call after an explicit stop
    // returns at once. The feed is stopped first. notify_all then wakes both threads from their
    // timed waits, so they leave their loops without waiting out the interval.
    if (!running_.exchange(false)) return;
    feed_->stop();
    wake_.notify_all();
    if (tick_thread_.joinable()) tick_thread_.join();
    if (writer_thread_.joinable()) writer_thread_.join();
}

// Drives the stream on one thread, one step per interval. Each step rolls the day, works out which
// sessions are open, takes queued feed events or advances the market, and builds the step's
// messages. It adds the periodic chain and ping, publishes, and hands stored ticks and OI samples
// to the writer through the pending vectors.
void MarketDataService::run_ticks() {
    using clock = std::chrono::steady_clock;
    const bool simulated = feed_->simulated();
    const bool feed_streams = feed_->streams_events();
    // A feed that streams by itself is relayed in small batches, a few dozen times a second.
    const auto interval =
        feed_streams ? std::chrono::milliseconds(std::min(settings_.firehose_interval_ms, 50))
                     : std::chrono::milliseconds(settings_.effective_interval_ms());
    if (!simulated) catch_up_with_feed();
    auto next = clock::now();
    auto last_full = clock::now();
    auto last_ping = clock::now();
    auto last_oi_sample = clock::now();
    std::uint64_t sent = 0;
    while (running_) {
        auto batch = std::make_shared<std::vector<net::SharedText>>();
        std::vector<StoredTick> ticks;
        std::vector<OiPoint> oi_points;
        std::size_t delta_begin = 0, delta_end = 0, oi_begin = 0, oi_end = 0;
        const auto now = clock_();
        roll_day(now);
        const std::array<bool, 2> open{session_.is_open(Index::Nifty, now),
                                       session_.is_open(Index::Sensex, now)};
        // A broker's feed says itself when there is trading; paper follows its session clock.
        const bool any_open = open[0] || open[1] || !simulated;
        const bool sample_oi = any_open && clock::now() - last_oi_sample >= std::chrono::minutes(1);
        if (sample_oi) last_oi_sample = clock::now();
        if (feed_streams) {
            std::lock_guard lock(feed_events_mutex_);
            // The swap takes the whole queue at once and leaves it empty for the feed thread.
            // These events lead the batch, so every range recorded below starts after them.
            batch->swap(feed_events_);
        }
        if (any_open) {
            std::lock_guard lock(market_mutex_);
            // market_mutex_ stays held for the whole step. The result's lists hold positions in
            // market_.legs().
            auto result = feed_->advance(market_, now, open);
            // The chain's deltas lead the tick: they are what a window draws first, and a spot
            // update ahead of them would have it draw a frame for the spot alone while the
            // deltas were still on their way, then another for the chain.
            std::vector<net::SharedText> spot_messages;
            if (!simulated) note_oi_baselines(result.oi_changed, now);
            for (const auto& spec : universe_.specs()) {
                if (!open[static_cast<std::size_t>(spec.index)] && simulated) continue;
                const auto& s = market_.spot(spec.index);
                // The feed's own events already carry the spot to clients. The service only stores
                // a tick, and only when the price is positive and moved this step.
                if (feed_streams) {
                    if (s.price > 0 && result.spots_changed[static_cast<std::size_t>(spec.index)])
                        ticks.push_back(StoredTick{
                            spec.spot_id,
                            TickRow{now, s.price, s.last_qty, s.volume, round2(s.vwap())}});
                    continue;
                }
                spot_messages.push_back(
                    std::make_shared<const std::string>(events::spot_update(spec, s.price)));
                spot_messages.push_back(
                    std::make_shared<const std::string>(events::spot_touchline(spec, s, now)));
                ticks.push_back(StoredTick{
                    spec.spot_id, TickRow{now, s.price, s.last_qty, s.volume, round2(s.vwap())}});
            }
            auto& legs = market_.legs();
            // Deltas start after any queued feed events, so delta_begin is not always 0.
            delta_begin = batch->size();
            for (auto k : result.repriced) {
                if (feed_streams) break;
                const auto& leg = legs[k];
                batch->push_back(std::make_shared<const std::string>(
                    events::option_delta(universe_.spec(leg.contract.index), leg)));
            }
            delta_end = batch->size();
            // Appended after delta_end, so the spot messages fall outside the run publish_tick
            // frames.
            batch->insert(batch->end(), spot_messages.begin(), spot_messages.end());
            for (auto k : result.traded) {
                auto& leg = legs[k];
                if (!feed_streams)
                    batch->push_back(
                        std::make_shared<const std::string>(events::option_touchline(leg, now)));
                // A traded leg is stored at most once per tick_store_interval_ms. Once a row is
                // queued, unstored_qty is zeroed and last_stored_ms set to now, so the next row is
                // due no earlier than now plus the interval.
                if (now - leg.last_stored_ms >= settings_.tick_store_interval_ms) {
                    ticks.push_back(StoredTick{
                        leg.contract.id,
                        TickRow{now, leg.price, leg.unstored_qty, leg.volume, round2(leg.vwap())}});
                    leg.unstored_qty = 0;
                    leg.last_stored_ms = now;
                }
            }
            if (subscribe_oi_ && !feed_streams) {
                oi_begin = batch->size();
                for (auto k : result.oi_changed) {
                    const auto& leg = legs[k];
                    batch->push_back(std::make_shared<const std::string>(
                        events::oi_update(universe_.spec(leg.contract.index), leg)));
                }
                oi_end = batch->size();
            }
            if (sample_oi) {
                for (const auto& leg : legs)
                    oi_points.push_back(OiPoint{leg.contract.id, now, leg.oi});
            }
        }
        // Outside the session the chain stands still: only a roll or a new subscription
        // sends it again.
        if (full_update_requested_.exchange(false) ||
            (any_open && clock::now() - last_full >=
                             std::chrono::milliseconds(settings_.full_update_interval_ms))) {
            // Reset on a requested update too, so a roll or a new subscription also postpones the
            // next periodic chain.
            last_full = clock::now();
            if (streamed_legs() > 0) {
                batch->push_back(std::make_shared<const std::string>(
                    events::wrap("option_chain_update", full_chain())));
            }
        }
        // The ping runs whether or not a session is open, so clients still hear from the service
        // while the chain stands still.
        if (clock::now() - last_ping >= std::chrono::milliseconds(settings_.ping_interval_ms)) {
            last_ping = clock::now();
            batch->push_back(std::make_shared<const std::string>(events::ping()));
        }
        sent += batch->size();
        if (feed_streams)
            publish_feed_events(std::move(batch));
        else
            publish_tick(std::move(batch), delta_begin, delta_end, oi_begin, oi_end);
        {
            std::lock_guard lock(pending_mutex_);
            pending_ticks_.insert(pending_ticks_.end(), ticks.begin(), ticks.end());
            pending_oi_.insert(pending_oi_.end(), oi_points.begin(), oi_points.end());
        }

        // Deadlines advance from the previous deadline, not from now, so time spent in a step does
        // not pile up. With a 100 ms interval, a step taking 30 ms waits 70 ms.
        next += interval;
        auto now_steady = clock::now();
        // After a stall (a suspended laptop), carry on from now instead of catching up.
        if (now_steady - next > std::chrono::seconds(1)) next = now_steady;
        std::unique_lock lock(wake_mutex_);
        wake_.wait_until(lock, next, [this] { return !running_.load(); });
    }
    spdlog::info("tick loop stopped after {} steps, {} events", market_.steps(), sent);
}

// Stores the rows the tick loop queued. flush swaps all pending vectors out under pending_mutex_
// and writes them after releasing it, so a slow store never blocks a tick. The loop wakes at least
// once a second, flushes, and packs earlier ticks when roll_day has asked for it. The flush after
// the loop writes whatever was queued before stop.
void MarketDataService::run_writer() {
    auto flush = [this] {
        std::vector<StoredTick> ticks;
        std::vector<OiPoint> oi;
        std::vector<std::pair<Date, BaselineEntry>> baselines;
        {
            std::lock_guard lock(pending_mutex_);
            ticks.swap(pending_ticks_);
            oi.swap(pending_oi_);
            baselines.swap(pending_baselines_);
        }
        try {
            store_.append_ticks(ticks);
            // Baselines are grouped by runs of equal consecutive dates. [(d1,a), (d1,b), (d2,c)]
            // becomes one save of [a,b] for d1 and one save of [c] for d2.
            for (std::size_t i = 0; i < baselines.size();) {
                std::vector<BaselineEntry> day;
                const Date d = baselines[i].first;
                for (; i < baselines.size() && baselines[i].first == d; ++i)
                    day.push_back(std::move(baselines[i].second));
                store_.save_baseline_if_absent(d, day);
            }
            if (!oi.empty()) {
                store_.append_oi(oi);
                spdlog::info("[STORAGE] Saved {} OI records in batch", oi.size());
            }
        } catch (const std::exception& e) {
            // The rows of a failed write were already taken from the pending vectors and are not
            // queued again.
            spdlog::error("[STORAGE] write failed: {}", e.what());
        }
    };
    while (running_) {
        {
            std::unique_lock lock(wake_mutex_);
            wake_.wait_for(lock, std::chrono::seconds(1), [this] { return !running_.load(); });
        }
        flush();
        if (pack_due_.exchange(false)) pack_earlier_ticks();
    }
    flush();
}

// ---------------------------------------------------------------------------------------------
// Chains

std::size_t MarketDataService::streamed_legs() {
    std::lock_guard lock(market_mutex_);
    return market_.legs().size();
}

json MarketDataService::full_chain() {
    std::lock_guard lock(market_mutex_);
    return full_chain_locked(clock_());
}

// Builds the chain JSON; the caller holds market_mutex_. Legs are grouped by index, then ISO
// expiry text, then strike, into rows of a CE and a PE pointer. The maps sort expiries as
// YYYY-MM-DD text, which is date order, and strikes ascending. The pointers point into
// market_.legs() and are valid only while the lock is held.
json MarketDataService::full_chain_locked(std::int64_t now) {
    struct Row {
        const LegState* ce = nullptr;
        const LegState* pe = nullptr;
    };
    // index -> expiry -> strike -> row
    std::array<std::map<std::string, std::map<double, Row>>, 2> chains;
    for (const auto& leg : market_.legs()) {
        auto& row = chains[static_cast<std::size_t>(leg.contract.index)]
                          [to_iso(leg.contract.expiry)][leg.contract.strike];
        (leg.contract.type == OptionType::CE ? row.ce : row.pe) = &leg;
    }
    json out = {{"nifty_spot", round2(market_.spot(Index::Nifty).price)},
                {"sensex_spot", round2(market_.spot(Index::Sensex).price)}};
    for (std::size_t i = 0; i < 2; ++i) {
        json by_expiry = json::object();
        for (const auto& [expiry, rows] : chains[i]) {
            json list = json::array();
            for (const auto& [strike, row] : rows) {
                json r = {{"strike", strike}};
                double straddle = 0;
                for (auto [leg, prefix] : {std::pair{row.ce, "ce"}, std::pair{row.pe, "pe"}}) {
                    const std::string p = prefix;
                    // A missing side reports a null id and zeros, and has no greeks key.
                    if (!leg) {
                        r[p + "_id"] = nullptr;
                        r[p + "_price"] = 0;
                        r[p + "_oi"] = 0;
                        r[p + "_oi_change"] = 0;
                        continue;
                    }
                    r[p + "_id"] = leg->contract.id;
                    r[p + "_price"] = round2(leg->price);
                    r[p + "_oi"] = leg->oi;
                    r[p + "_oi_change"] = leg->oi - leg->oi_baseline;
                    r[p + "_greeks"] = events::greeks_json(leg->greeks);
                    // Unrounded prices are summed and rounded once: CE 101.23 and PE 98.12 give
                    // 199.35. With one side missing, the straddle is that side's price alone.
                    straddle += leg->price;
                }
                r["straddle"] = round2(straddle);
                list.push_back(std::move(r));
            }
            by_expiry[expiry] = std::move(list);
        }
        out[i == 0 ? "nifty_option_chains" : "sensex_option_chains"] = std::move(by_expiry);
    }
    out["timestamp"] = india_clock_text(now);
    out["marketdata_status"] = feed_->connected() ? "Connected" : "Disconnected";
    return out;
}

Response MarketDataService::handle_data(const Request&) {
    auto chain = full_chain();
    chain["success"] = true;
    return Response::json(chain);
}

}  // namespace kz::md
