#pragma once
// Turning raw service output into the text the log viewer shows.

#include <chrono>
#include <string>
#include <string_view>

namespace kz {

// Invalid sequences become U+FFFD (one per maximal invalid subpart), so no output is dropped.
std::string decode_utf8_lossy(std::string_view bytes);

// Drops ESC and its printable stand-in U+241B together with any control sequence they open
// ("[" up to the final byte @..~), the C0 controls other than TAB/LF/CR, DEL and the C1 range.
// The input must be valid UTF-8.
std::string strip_control_sequences(std::string_view text);

// Removes trailing Unicode white space; leading white space stays.
std::string_view trim_end(std::string_view text);

// strip_control_sequences then trim_end: the message a `sidecar-log` record carries.
std::string sanitise_log_line(std::string_view text);

// Whole seconds since 1970-01-01 00:00 UTC in decimal; "0" for an earlier clock.
std::string unix_seconds_text(std::chrono::system_clock::time_point now);

}  // namespace kz
