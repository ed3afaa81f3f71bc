/*
 * Reads the id, open interest and trade fields of one broker record from its JSON text, in two
 * passes. read_record first runs QuickScan, a hand-written scanner for plain ASCII JSON that
 * writes straight into a RecordFields. Whenever it is unsure, it returns false and the text is
 * read again by read_record_general, which drives RecordReader through nlohmann's SAX events. Both
 * passes map keys to fields through field(). Top-level keys fill the top values, keys inside a
 * top-level "Touchline" object fill the touchline values, and keys at any other depth are only
 * checked for syntax.
 */
#include "xts/record_fields.hpp"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "kz/xts/rest.hpp"

namespace kz::md::xts {

using nlohmann::json;
using Values = RecordFields::Values;

namespace {

// Points `target` at the record field a key names, if it names one.
void field(Values& f, std::string_view k, double*& target) {
    // The checks are independent ifs. An unknown key leaves target unchanged, and both callers
    // clear it before calling.
    if (k == "LastTradedPrice") target = &f.ltp;
    if (k == "LastTradedQuantity") target = &f.last_qty;
    // The misspelt key gets its own slot and a flag, so a reader can prefer it over the correctly
    // spelt key whatever their order in the text.
    if (k == "LastTradedQunatity") {
        target = &f.last_qty_misspelt;
        f.has_misspelt = true;
    }
    if (k == "TotalTradedQuantity") target = &f.total_qty;
    if (k == "AverageTradedPrice") target = &f.avg_price;
}

// The general reader: every JSON text nlohmann reads, through its event interface.
class RecordReader final : public nlohmann::json_sax<json> {
  public:
    // Filled in as events arrive, and read once sax_parse has returned.
    RecordFields fields;
    [[nodiscard]] bool read_object() const { return object_; }

    // null, booleans and binary all store 0 into the pending field, which keeps the rule that a
    // field that is not a number reads as 0.
    bool null() override { return value(0); }
    bool boolean(bool) override { return value(0); }
    bool number_integer(number_integer_t v) override { return value(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    // A string that number_of_text can read counts as that number; any other string gives 0.
    bool string(string_t& v) override { return value(kz::xts::number_of_text(v).value_or(0.0)); }
    bool binary(binary_t&) override { return value(0); }
    bool start_object(std::size_t) override {
        // Only an object at the top makes the text a record, and read_record_general checks this
        // flag once parsing ends.
        if (depth_ == 0) object_ = true;
        // A nested object opens the touchline scope only when it is the value of the top-level
        // Touchline key just read.
        if (depth_ == 1 && touchline_next_) in_touchline_ = true;
        nested_value();
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        // Closing a depth-2 object brings depth back to 1, which ends any touchline scope.
        if (depth_ == 1) in_touchline_ = false;
        return true;
    }
    bool start_array(std::size_t) override {
        // Returning false stops sax_parse, which then reports failure.
        if (depth_ == 0) return false;  // a list is no record
        nested_value();
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        // Every key clears the pending target first, so a value lands only in the field named by
        // the key just before it.
        target_ = nullptr;
        touchline_next_ = false;
        if (depth_ == 1) {
            if (k == "ExchangeInstrumentID") target_ = &fields.id;
            if (k == "OpenInterest") target_ = &fields.oi;
            if (k == "Touchline") {
                fields.has_touchline = true;
                touchline_next_ = true;
                // Resetting here means that, of repeated Touchline keys, only the last object's
                // fields remain. The early return skips field(), because Touchline names no field.
                fields.touchline = {};
                return true;
            }
            field(fields.top, k, target_);
        } else if (depth_ == 2 && in_touchline_) {
            field(fields.touchline, k, target_);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Any syntax error aborts the parse, which read_record_general turns into nullopt.
        return false;
    }

  private:
    bool value(double v) {
        if (depth_ == 0) return false;  // a bare value is no record
        // Writing and then clearing the target means a second value can never reach the same field
        // under one key.
        if (target_) *target_ = v;
        target_ = nullptr;
        touchline_next_ = false;
        return true;
    }
    // A record or list where a number was expected reads as 0.
    void nested_value() {
        if (target_) *target_ = 0;
        target_ = nullptr;
        touchline_next_ = false;
    }

    // The number of containers open; 1 means inside the top-level record.
    int depth_ = 0;
    bool object_ = false;
    bool in_touchline_ = false;
    // Set between the Touchline key and its value. Any value or container clears it.
    bool touchline_next_ = false;
    // The field the next scalar value goes to, or null when the current key names none.
    double* target_ = nullptr;
};

// The quick pass, for records as the broker writes them: plain keys and texts, numbers.
// It never refuses a text: whatever it is not sure of (an escape, a character outside ASCII,
// a number out of range, anything that is no JSON) it leaves to the general reader, so the
// two always agree. At busy times this pass runs tens of thousands of times a second.
class QuickScan {
  public:
    // Keeps raw pointers into text, so the text must outlive the scan.
    explicit QuickScan(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // False: not sure.
    bool run(RecordFields& out) {
        out_ = &out;
        space();
        // Only an object may start a record, which matches the general reader's refusal of arrays
        // and bare values.
        if (p_ == end_ || *p_ != '{') return false;
        if (!object(Scope::Top, 1)) return false;
        space();
        // Non-space text after the closing brace makes the pass unsure.
        return p_ == end_;
    }

  private:
    enum class Scope { Top, Touchline, Other };
    // Nesting deeper than 32 is handed to the general reader instead of being followed, which
    // bounds this pass's recursion.
    static constexpr int kMaxDepth = 32;

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool eat(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }
    bool digits() {
        if (!digit()) return false;
        while (digit()) ++p_;
        return true;
    }

    std::optional<std::string_view> text() {
        if (!eat('"')) return std::nullopt;
        const char* start = p_;
        for (; p_ != end_; ++p_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') return std::string_view(start, static_cast<std::size_t>(p_++ - start));
            // Escapes, control characters and bytes outside ASCII go to the general reader, which
            // decodes escapes; a raw compare here could miss an escaped key.
            if (c == '\\' || c < 0x20 || c >= 0x80) return std::nullopt;
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    bool object(Scope scope, int depth) {
        if (depth > kMaxDepth || !eat('{')) return false;
        space();
        // An empty object is accepted without writing any field.
        if (eat('}')) return true;
        for (;;) {
            space();
            const auto key = text();
            if (!key) return false;
            space();
            if (!eat(':')) return false;
            space();
            double* target = nullptr;
            Scope inner = Scope::Other;
            if (scope == Scope::Top) {
                if (*key == "ExchangeInstrumentID") target = &out_->id;
                if (*key == "OpenInterest") target = &out_->oi;
                // Touchline resets the touchline values, as the general reader does. Its value is
                // scanned in Touchline scope only if it turns out to be an object; a scalar there
                // goes nowhere, because target stays null.
                if (*key == "Touchline") {
                    out_->has_touchline = true;
                    out_->touchline = {};
                    inner = Scope::Touchline;
                } else {
                    field(out_->top, *key, target);
                }
            } else if (scope == Scope::Touchline) {
                // In Other scope, target stays null, so nested values are only checked for syntax.
                field(out_->touchline, *key, target);
            }
            if (!value(target, inner, depth)) return false;
            space();
            if (eat(',')) continue;
            // Anything other than a comma or a closing brace after a value makes the pass unsure.
            return eat('}');
        }
    }

    bool list(int depth) {
        if (depth > kMaxDepth || !eat('[')) return false;
        space();
        if (eat(']')) return true;
        for (;;) {
            space();
            // List items never fill a field.
            if (!value(nullptr, Scope::Other, depth)) return false;
            space();
            if (eat(',')) continue;
            return eat(']');
        }
    }

    bool literal(std::string_view word, double* target) {
        // The length is checked before the view is formed, so the compare never reads past end_.
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        // true, false and null all store 0, as in RecordReader.
        if (target) *target = 0;
        return true;
    }

    // A JSON number, read as the general reader reads it: a whole number as an int64 or a
    // uint64 when it fits one, anything else as a double.
    bool number(double* target) {
        const char* start = p_;
        const bool negative = eat('-');
        // A leading zero takes no more digits, so in "012" the scan stops after the 0 and the
        // object then fails on the 1, leaving the text to the general reader.
        if (eat('0')) {
        } else if (!digits()) {
            return false;
        }
        bool whole = true;
        if (eat('.')) {
            whole = false;
            if (!digits()) return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            // The exponent may carry one sign.
            if (!eat('+')) eat('-');
            if (!digits()) return false;
        }
        double v = 0;
        bool read = false;
        // Whole numbers are tried as int64 and then as uint64, mirroring how the general reader
        // converts them. For example, -5 fits int64, 18446744073709551615 fits only uint64, and
        // larger values fall through to the double read.
        if (whole) {
            std::int64_t i = 0;
            if (auto r = std::from_chars(start, p_, i); r.ec == std::errc() && r.ptr == p_) {
                v = static_cast<double>(i);
                read = true;
            } else if (std::uint64_t u = 0; !negative) {
                if (auto ru = std::from_chars(start, p_, u); ru.ec == std::errc() && ru.ptr == p_) {
                    v = static_cast<double>(u);
                    read = true;
                }
            }
        }
        if (!read) {
            auto r = std::from_chars(start, p_, v);
            // A value out of double's range fails here, so the pass becomes unsure.
            if (r.ec != std::errc() || r.ptr != p_) return false;
        }
        if (target) *target = v;
        return true;
    }

    bool value(double* target, Scope inner, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                if (target) *target = 0;  // a record where a number was expected reads as 0
                return object(inner, depth + 1);
            case '[':
                if (target) *target = 0;
                return list(depth + 1);
            case '"': {
                const auto t = text();
                if (!t) return false;
                // A quoted number counts as that number, as in RecordReader::string.
                if (target) *target = kz::xts::number_of_text(*t).value_or(0.0);
                return true;
            }
            case 't':
                return literal("true", target);
            case 'f':
                return literal("false", target);
            case 'n':
                return literal("null", target);
            default:
                // Anything else is tried as a number; a character that cannot start one fails and
                // makes the pass unsure.
                return number(target);
        }
    }

    const char* p_;
    const char* end_;
    RecordFields* out_ = nullptr;
};

}  // namespace

std::optional<RecordFields> read_record_general(std::string_view text) {
    RecordReader reader;
    // Both a parse failure and a top-level value that is not an object give nullopt.
    if (!json::sax_parse(text.begin(), text.end(), &reader) || !reader.read_object())
        return std::nullopt;
    return reader.fields;
}

std::optional<RecordFields> read_record(std::string_view text) {
    RecordFields fields;
    // fields may be partly written when the quick pass gives up. It is dropped, and the general
    // reader starts from a fresh record.
    if (QuickScan(text).run(fields)) return fields;
    return read_record_general(text);
}

}  // namespace kz::md::xts
