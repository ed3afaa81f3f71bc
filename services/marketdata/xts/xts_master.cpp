/*
 * Splits the broker's master text into lines and each line at '|' into at most 24 fields, keeps
 * only OPTIDX rows whose name is asked for, and turns each into a MasterOption. Numbers must fill
 * their whole field after spaces and a trailing carriage return are trimmed. A wanted row with too
 * few fields, an unreadable number, a short expiry, a lot of zero or less, a trip value of 1 or
 * less, or no readable call/put marker counts as malformed instead of kept.
 */
#include "xts_master.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace kz::md::xts {

namespace {

// Field positions of an option row in the master.
enum Field : std::size_t {
    kSegment = 0,
    kInstrumentId = 1,
    kName = 3,
    kDescription = 4,
    kSeries = 5,
    kFreezeQty = 10,
    kTickSize = 11,
    kLotSize = 12,
    kUnderlyingId = 14,
    kExpiry = 16,
    kStrike = 17,
    kOptionType = 18,
    kDisplayName = 19,
    kFieldsNeeded = 20,
};

// " 65\r" reads as 65; "65x" and an empty field fail, since from_chars must consume every
// character.
template <typename T>
bool read_number(std::string_view text, T& out) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

MasterParse parse_master(std::string_view text, const std::vector<std::string>& names) {
    MasterParse out;
    // Reused from row to row: only the first n entries belong to the current line, which is why
    // every check looks at n first.
    std::array<std::string_view, 24> f{};
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack a newline; it is then consumed whole.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line == "\r") continue;
        // Counts every non-blank line, options or not.
        ++out.rows;
        std::size_t n = 0;
        // A row with more than 24 fields stops splitting at the 24th; the rest of the line is
        // ignored.
        while (n < f.size()) {
            const auto bar = line.find('|');
            f[n++] = line.substr(0, bar);
            if (bar == std::string_view::npos) break;
            line.remove_prefix(bar + 1);
        }
        // Rows too short to carry a series, or of another series, are passed over without counting
        // as malformed.
        if (n <= kSeries || f[kSeries] != "OPTIDX") continue;
        if (std::find(names.begin(), names.end(), f[kName]) == names.end()) continue;
        MasterOption o;
        std::int64_t trip = 0;
        int type = 0;
        if (n < kFieldsNeeded || !read_number(f[kInstrumentId], o.instrument_id) ||
            !read_number(f[kFreezeQty], trip) || !read_number(f[kTickSize], o.tick_size) ||
            !read_number(f[kLotSize], o.lot_size) || !read_number(f[kStrike], o.strike) ||
            f[kExpiry].size() < 10 || o.lot_size <= 0 || trip <= 1) {
            ++out.malformed;
            continue;
        }
        // The option type column decides first, 3 meaning a call and 4 a put; only otherwise does
        // the description's CE/PE ending settle it.
        if (read_number(f[kOptionType], type) && (type == 3 || type == 4)) {
            o.is_call = type == 3;
        } else if (f[kDescription].ends_with("CE") || f[kDescription].ends_with("PE")) {
            o.is_call = f[kDescription].ends_with("CE");
        } else {
            ++out.malformed;
            continue;
        }
        (void)read_number(f[kUnderlyingId], o.underlying_id);
        o.segment = std::string(f[kSegment]);
        o.name = std::string(f[kName]);
        // Keeps the first ten characters, dropping any time that follows the date.
        o.expiry = std::string(f[kExpiry].substr(0, 10));
        o.freeze_quantity = trip - 1;
        o.display_name = std::string(f[kDisplayName]);
        out.options.push_back(std::move(o));
    }
    return out;
}

}  // namespace kz::md::xts
