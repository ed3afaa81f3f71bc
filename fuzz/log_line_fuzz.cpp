// A service's raw output line as the host receives it: any bytes, decoded and sanitised into the
// message the log viewer shows. Beyond not crashing, the message must be valid UTF-8 without an
// escape, its stand-in U+241B, or trailing white space, whatever the service printed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log_text.hpp"
#include "utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = kz::decode_utf8_lossy(bytes);
    if (!kz::fuzz::valid_utf8(text)) std::abort();
    const std::string message = kz::sanitise_log_line(text);
    if (!kz::fuzz::valid_utf8(message)) std::abort();
    if (message.find('\x1b') != std::string::npos) std::abort();
    if (message.find("\xE2\x90\x9B") != std::string::npos) std::abort();  // U+241B
    if (!message.empty() && (message.back() == ' ' || message.back() == '\t' ||
                             message.back() == '\n' || message.back() == '\r'))
        std::abort();
    return 0;
}
