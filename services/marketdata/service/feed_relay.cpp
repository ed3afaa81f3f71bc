// The relay of a broker feed's own events to the stream clients, and its open-interest
// baseline.
#include "feed_relay.hpp"

#include <string_view>

#include "events.hpp"
#include "service.hpp"

namespace kz::md {

namespace {
bool is_delta(const net::SharedText& text) {
    return std::string_view(*text).starts_with(R"({"event":"option_chain_delta",)");
}
}  // namespace

std::vector<net::SharedText> gather_deltas(const std::vector<net::SharedText>& batch) {
    std::vector<net::SharedText> deltas;
    std::size_t last = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!is_delta(batch[i])) continue;
        deltas.push_back(batch[i]);
        last = i;
    }
    if (deltas.size() < 2) return {};
    std::vector<net::SharedText> out;
    out.reserve(batch.size() - deltas.size() + 1);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i == last)
            out.push_back(std::make_shared<const std::string>(events::option_deltas(deltas)));
        else if (!is_delta(batch[i]))
            out.push_back(batch[i]);
    }
    return out;
}

void MarketDataService::publish_feed_events(std::shared_ptr<std::vector<net::SharedText>> batch) {
    if (!channel_ || batch->empty()) return;
    std::vector<std::pair<std::shared_ptr<net::WsConnection>, bool>> clients;
    {
        std::lock_guard lock(clients_mutex_);
        if (batched_count_ > 0) {
            clients.reserve(clients_.size());
            for (const auto& [id, client] : clients_)
                if (auto conn = client.conn.lock())
                    clients.emplace_back(std::move(conn), client.batched);
        }
    }
    auto framed = clients.empty() ? std::vector<net::SharedText>{} : gather_deltas(*batch);
    if (framed.empty()) {
        channel_->broadcast_batch(std::move(batch));
        return;
    }
    auto gathered = std::make_shared<const std::vector<net::SharedText>>(std::move(framed));
    std::shared_ptr<const std::vector<net::SharedText>> plain = std::move(batch);
    for (const auto& [conn, wants_batch] : clients)
        conn->send_batch(wants_batch ? gathered : plain);
}

void MarketDataService::note_oi_baselines(const std::vector<std::size_t>& oi_changed,
                                          std::int64_t now) {
    // The broker's first open interest of the day is each leg's baseline (set as the feed's
    // prices are copied in); kept in the store so that a start later in the session serves
    // the same baseline and the same change in open interest.
    const Date day = trading_date();
    if (day != baseline_day_) {
        baseline_day_ = day;
        baseline_saved_.clear();
    }
    std::vector<BaselineEntry> entries;
    for (auto k : oi_changed) {
        const auto& leg = market_.legs()[k];
        if (leg.oi_baseline <= 0 || !baseline_saved_.insert(leg.contract.id).second) continue;
        entries.push_back(BaselineEntry{leg.contract.id, to_iso(leg.contract.expiry),
                                        leg.oi_baseline, leg.price, now});
    }
    if (entries.empty()) return;
    std::lock_guard lock(pending_mutex_);
    for (auto& e : entries) pending_baselines_.emplace_back(day, std::move(e));
}

}  // namespace kz::md
