#pragma once
// Checks what a page asks of the host before any window is touched.

#include <string>
#include <string_view>

#include "platform.hpp"
#include "result.hpp"

namespace kz {

// Labels name windows the page can find again: letters, digits and "-", "_", "/", ":".
bool is_valid_label(std::string_view label);

// A window may only show the embedded files: the address is a path ("/", "/?view=backtest",
// "/dashboard"), never another site or scheme. Returns the full address under the host scheme.
Result<std::string> embedded_address(std::string_view path);

// Reads the options of a "create" request (JSON object text, camelCase fields as the UI sends
// them).
Result<WindowOptions> parse_window_options(std::string_view json_text);

}  // namespace kz
