#include "tick_pack.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kz::md {

namespace {
// The first byte names the layout; a later layout gets a new number and old blobs stay readable.
constexpr std::uint8_t kVersion = 1;
// Prices in paise stay well inside this; anything beyond is written in full.
constexpr double kMaxPaise = 1e15;

std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// A price as a difference in paise from the previous one, the lowest bit 0; or, when it is not
// a whole number of paise, the marker 1 and its eight bytes.
void put_price(std::string& out, double v, std::int64_t& prev_paise) {
    if (std::isfinite(v) && std::fabs(v) * 100.0 < kMaxPaise) {
        const auto paise = std::llround(v * 100.0);
        if (static_cast<double>(paise) / 100.0 == v) {
            put_varint(out, zigzag(paise - prev_paise) << 1);
            prev_paise = paise;
            return;
        }
        prev_paise = paise;
    }
    put_varint(out, 1);
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>((bits >> (8 * k)) & 0xff));
}

class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool varint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= in_.size()) return false;
            const auto b = static_cast<std::uint8_t>(in_[pos_++]);
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    bool price(double& v, std::int64_t& prev_paise) {
        std::uint64_t head = 0;
        if (!varint(head)) return false;
        if ((head & 1) == 0) {
            prev_paise += unzigzag(head >> 1);
            v = static_cast<double>(prev_paise) / 100.0;
            return true;
        }
        if (head != 1 || in_.size() - pos_ < 8) return false;
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k)
            bits |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(in_[pos_++])) << (8 * k);
        v = std::bit_cast<double>(bits);
        if (std::isfinite(v) && std::fabs(v) * 100.0 < kMaxPaise)
            prev_paise = std::llround(v * 100.0);
        return true;
    }
    bool done() const { return pos_ == in_.size(); }
    std::size_t left() const { return in_.size() - pos_; }

  private:
    std::string_view in_;
    std::size_t pos_ = 0;
};
}  // namespace

std::string pack_ticks(const std::vector<TickRow>& rows) {
    // Times are written as forward steps; rows out of order are put in order first (rows of
    // equal time keep theirs), as the store reads them anyway.
    const auto by_time = [](const TickRow& a, const TickRow& b) {
        return a.timestamp < b.timestamp;
    };
    std::vector<TickRow> sorted;
    if (!std::is_sorted(rows.begin(), rows.end(), by_time)) {
        sorted = rows;
        std::stable_sort(sorted.begin(), sorted.end(), by_time);
    }
    const auto& ticks = sorted.empty() ? rows : sorted;
    std::string out;
    out.reserve(8 + ticks.size() * 8);
    out.push_back(static_cast<char>(kVersion));
    put_varint(out, ticks.size());
    std::int64_t prev_ts = 0, prev_ttq = 0, prev_price = 0, prev_atp = 0;
    for (const auto& t : ticks) {
        // The first time is written whole (as a step from 0), so it may be of any sign.
        put_varint(out, &t == &ticks.front() ? zigzag(t.timestamp)
                                             : static_cast<std::uint64_t>(t.timestamp - prev_ts));
        put_price(out, t.price, prev_price);
        put_varint(out, zigzag(t.qty));
        // The day's volume usually grows by exactly the tick's quantity: mostly a single 0.
        put_varint(out, zigzag(t.total_traded_quantity - prev_ttq - t.qty));
        put_price(out, t.average_traded_price, prev_atp);
        prev_ts = t.timestamp;
        prev_ttq = t.total_traded_quantity;
    }
    return out;
}

bool unpack_ticks(std::string_view blob, std::vector<TickRow>& out) {
    if (blob.empty() || static_cast<std::uint8_t>(blob[0]) != kVersion) return false;
    Reader r(blob.substr(1));
    std::uint64_t count = 0;
    // Every tick takes at least five bytes: a count beyond that is a damaged blob.
    if (!r.varint(count) || count > r.left() / 5) return false;
    const auto before = out.size();
    out.reserve(before + count);
    std::int64_t ts = 0, ttq = 0, price = 0, atp = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        TickRow t;
        std::uint64_t dt = 0, qty = 0, extra = 0;
        if (!r.varint(dt) || !r.price(t.price, price) || !r.varint(qty) || !r.varint(extra) ||
            !r.price(t.average_traded_price, atp)) {
            out.resize(before);
            return false;
        }
        ts = k == 0 ? unzigzag(dt) : ts + static_cast<std::int64_t>(dt);
        t.timestamp = ts;
        t.qty = unzigzag(qty);
        ttq += t.qty + unzigzag(extra);
        t.total_traded_quantity = ttq;
        out.push_back(t);
    }
    if (!r.done()) {
        out.resize(before);
        return false;
    }
    return true;
}

}  // namespace kz::md
