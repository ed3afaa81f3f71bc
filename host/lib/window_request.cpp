/*
 * Validates a page's window request before any window exists. parse_window_options reads each JSON
 * field with type and range checks, then applies is_valid_label and embedded_address. Every
 * failure comes back as an Error with code 0 and a message naming the field.
 */
#include "window_request.hpp"

#include <nlohmann/json.hpp>

#include "app_config.hpp"

namespace kz {

bool is_valid_label(std::string_view label) {
    // A label must be 1 to 128 bytes long. Characters are compared as single bytes, so any
    // non-ASCII byte fails.
    if (label.empty() || label.size() > 128) return false;
    for (char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '/' || c == ':';
        if (!ok) return false;
    }
    return true;
}

Result<std::string> embedded_address(std::string_view path) {
    if (path.empty()) path = "/";
    // A leading "//" would be read as a network host rather than a path, so it is refused along
    // with any backslash.
    if (path.front() != '/' || path.starts_with("//") ||
        path.find('\\') != std::string_view::npos) {
        return Error{
            0, "window address must be a path of the application's files: " + std::string(path)};
    }
    for (char c : path) {
        // Bytes below 0x20 and the space fail. The unsigned cast keeps bytes at 0x80 and above
        // from turning negative and being refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == ' ') {
            return Error{0, "window address contains a control character or space"};
        }
    }
    return std::string(kSchemeOrigin) + std::string(path);
}

Result<WindowOptions> parse_window_options(std::string_view json_text) {
    // Parsing with exceptions off yields a discarded value for bad text, which is not an object,
    // so malformed text and non-object JSON get the same error.
    const auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (!doc.is_object()) return Error{0, "window options must be an object"};
    WindowOptions options;
    auto text = [&](const char* key, std::string& out, bool required) -> Status {
        if (!doc.contains(key)) {
            if (required) return Error{0, std::string("missing ") + key};
            return ok();
        }
        if (!doc[key].is_string()) return Error{0, std::string(key) + " must be text"};
        out = doc[key].get<std::string>();
        return ok();
    };
    auto number = [&](const char* key, double& out) -> Status {
        if (!doc.contains(key)) return ok();
        if (!doc[key].is_number()) return Error{0, std::string(key) + " must be a number"};
        const double v = doc[key].get<double>();
        // The range is 0 to 100000 inclusive. A width or height of 0 passes here but is refused
        // further down, while minimum sizes may stay 0.
        if (!(v >= 0 && v <= 100000)) return Error{0, std::string(key) + " is out of range"};
        out = v;
        return ok();
    };
    auto flag = [&](const char* key, bool& out) -> Status {
        if (!doc.contains(key)) return ok();
        if (!doc[key].is_boolean()) return Error{0, std::string(key) + " must be true or false"};
        out = doc[key].get<bool>();
        return ok();
    };
    // Every field is read before the loop starts, because the list evaluates all the calls first.
    // The first failure in list order wins, so a missing label is reported even if width is also
    // wrong.
    for (auto status : {text("label", options.label, true), text("url", options.url, false),
                        text("title", options.title, false), number("width", options.width),
                        number("height", options.height), number("minWidth", options.min_width),
                        number("minHeight", options.min_height),
                        flag("resizable", options.resizable), flag("center", options.centered)}) {
        if (!status) return status.error();
    }
    if (!is_valid_label(options.label)) {
        return Error{0, "invalid window label \"" + options.label + "\""};
    }
    if (options.url.empty()) options.url = "/";
    // The full address is only checked here and then discarded; options.url keeps the bare path.
    if (auto address = embedded_address(options.url); !address) return address.error();
    if (options.width < 1 || options.height < 1) return Error{0, "window size must be positive"};
    return options;
}

}  // namespace kz
