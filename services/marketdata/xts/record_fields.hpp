#pragma once
// The fields of one touchline, LTP or open-interest record of the broker's socket that the
// feed reads, taken from the record's JSON text without building a document.

#include <optional>
#include <string_view>

namespace kz::md::xts {

struct RecordFields {
    struct Values {
        double ltp = 0;
        double last_qty = 0;
        double last_qty_misspelt = 0;  // the broker spells it "LastTradedQunatity"
        bool has_misspelt = false;
        double total_qty = 0;
        double avg_price = 0;
    };
    double id = 0;
    double oi = 0;
    Values top;
    Values touchline;
    bool has_touchline = false;
    // The fields a touchline is read from: its "Touchline" record when there is one.
    [[nodiscard]] const Values& touch() const { return has_touchline ? touchline : top; }
};

// nullopt when the text is no JSON object. A field that is absent, or neither a number nor a
// number's text, reads as 0; of repeated keys the last counts, as in a parsed document.
std::optional<RecordFields> read_record(std::string_view text);

// The same through the general JSON reader alone: what read_record's quick pass must agree
// with on every text (it hands anything out of the ordinary to this one).
std::optional<RecordFields> read_record_general(std::string_view text);

}  // namespace kz::md::xts
