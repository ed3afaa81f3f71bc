/*
 * Turns raw service output into log viewer text. decode_utf8_lossy replaces each maximal invalid
 * UTF-8 subpart with one replacement character. strip_control_sequences removes terminal escapes
 * and control characters from text that must already be valid UTF-8. trim_end drops trailing
 * Unicode white space by decoding characters backwards. sanitise_log_line chains the last two.
 */
#include "log_text.hpp"

#include <cstdint>

namespace kz {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid sequence starting at `at`, or of the maximal invalid subpart (at least one
// byte) when `valid` is set false. Follows the Unicode "maximal subpart" rule so the number of
// replacement characters matches other decoders.
std::size_t scan_sequence(std::string_view s, std::size_t at, bool& valid) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    // valid starts false, so every early return below reports an invalid subpart.
    valid = false;
    if (b0 < 0x80) {
        valid = true;
        return 1;
    }
    std::size_t need = 0;
    // The narrowed second-byte bounds reject overlong forms (E0, F0), surrogates (ED) and code
    // points above U+10FFFF (F4); later bytes only need to be continuations.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Lone continuation bytes, C0, C1 and F5..FF never start a sequence: one byte gives one
        // replacement.
        return 1;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        // A sequence cut off by the end of the input is one invalid subpart; for example, a
        // trailing "\xE2\x82" returns 2 and gives a single replacement.
        if (at + i >= s.size()) return i;
        const auto b = static_cast<unsigned char>(s[at + i]);
        const bool in_range = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
        // The offending byte is not consumed, so "\xC3A" gives one replacement followed by "A".
        if (!in_range) return i;
    }
    valid = true;
    return i;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Fast path: runs of ASCII copy straight through.
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i >= bytes.size()) break;
        bool valid = false;
        const std::size_t len = scan_sequence(bytes, i, valid);
        if (valid) {
            out.append(bytes.data() + i, len);
        } else {
            out.append(kReplacement);
        }
        i += len;
    }
    return out;
}

std::string strip_control_sequences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        bool escape = false;
        std::size_t width = 1;
        if (b == 0x1B) {
            escape = true;
        } else if (b == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x90 &&
                   static_cast<unsigned char>(text[i + 2]) == 0x9B) {
            escape = true;  // U+241B, the visible ESC symbol some loggers print instead
            width = 3;
        }
        if (escape) {
            i += width;
            if (i < n && text[i] == '[') {
                // A control sequence: skip through its final character (U+0040..U+007E); an
                // unterminated one swallows the rest of the line.
                ++i;
                while (i < n) {
                    const auto c = static_cast<unsigned char>(text[i]);
                    ++i;
                    if (c >= 0x40 && c <= 0x7E) break;
                }
            }
            continue;
        }
        if (b < 0x20) {
            if (b == '\t' || b == '\n' || b == '\r') out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if (b == 0x7F) {
            ++i;
            continue;
        }
        // In valid UTF-8, C2 followed by 80..9F encodes exactly the C1 controls, so both bytes go.
        if (b == 0xC2 && i + 1 < n) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if (b1 >= 0x80 && b1 <= 0x9F) {  // C1 controls U+0080..U+009F
                i += 2;
                continue;
            }
        }
        // Copy the rest of a run of ordinary bytes in one go.
        std::size_t end = i + 1;
        while (end < n) {
            const auto c = static_cast<unsigned char>(text[end]);
            // The run stops at any byte that could begin something to drop. A C2 or E2 that begins
            // an ordinary character is then copied by the next pass.
            if (c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xE2) break;
            ++end;
        }
        out.append(text.data() + i, end - i);
        i = end;
    }
    return out;
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!is_unicode_space(last)) break;
            --end;
            continue;
        }
        // Step back over one multi-byte character and decode it.
        std::size_t start = end - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        char32_t cp = 0;
        const auto lead = static_cast<unsigned char>(text[start]);
        const std::size_t len = end - start;
        if (len == 2 && (lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
        } else if (len == 3 && (lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
        } else if (len == 4 && (lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
        } else {
            break;
        }
        for (std::size_t k = start + 1; k < end; ++k) cp = (cp << 6) | (text[k] & 0x3F);
        if (!is_unicode_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string sanitise_log_line(std::string_view text) {
    std::string stripped = strip_control_sequences(text);
    // trim_end returns a prefix view of stripped, so resizing trims it in place.
    stripped.resize(trim_end(stripped).size());
    return stripped;
}

std::string unix_seconds_text(std::chrono::system_clock::time_point now) {
    const auto since_epoch = now.time_since_epoch();
    // A clock before the epoch would give a negative count.
    if (since_epoch < std::chrono::system_clock::duration::zero()) return "0";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace kz
