#pragma once
// The broker's instrument master (pipe-separated rows, one per contract) read into the
// index options the terminal trades. The master's freeze quantity is the exchange's trip
// value, the first quantity refused; the largest order allowed is one less.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kz::md::xts {

struct MasterOption {
    std::string segment;  // "NSEFO" / "BSEFO"
    std::int64_t instrument_id = 0;
    std::string name;    // "NIFTY"
    std::string expiry;  // "2025-12-16"
    double strike = 0.0;
    bool is_call = true;
    double tick_size = 0.05;
    std::int64_t lot_size = 0;
    std::int64_t freeze_quantity = 0;  // largest units in one order
    std::int64_t underlying_id = 0;
    std::string display_name;
};

struct MasterParse {
    std::vector<MasterOption> options;
    std::size_t rows = 0;
    std::size_t malformed = 0;  // index-option rows that could not be read
};

// Keeps the index options (series OPTIDX) of the given names; other rows are passed over.
MasterParse parse_master(std::string_view text, const std::vector<std::string>& names);

}  // namespace kz::md::xts
