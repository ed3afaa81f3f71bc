/*
 * Parses INI text and dotenv-style text into string maps and reads typed values out of them with
 * fallbacks. IniConfig::parse walks the text line by line, remembers the current section, and
 * stores each value under a "section.key" name that is trimmed and lower-cased, so lookups ignore
 * case and surrounding spaces. The get_* readers convert the stored string and return the fallback
 * when it is absent, empty or not wholly consumed by the conversion. EnvFile keeps keys exactly as
 * written, so its keys are case-sensitive. A file that cannot be opened reads as empty text, so
 * load_file yields an empty config instead of failing.
 */
#include "kz/config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kz {
namespace {

// Characters are cast to unsigned char because std::isspace on a negative char is undefined; a
// trailing '\r' from CRLF text is whitespace and is removed here too.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Example: section " Index.Nifty " and key "Lot_Size" give "index.nifty.lot_size"; keys before any
// section header are stored as ".key".
std::string key_of(std::string_view section, std::string_view key) {
    return lower(trim(section)) + "." + lower(trim(key));
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable path gives the same empty text as an empty file, so callers cannot tell the
    // two apart.
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Calls f once per line, already trimmed; a last line without a newline is still visited, and a
// trailing newline adds no extra empty call.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        f(trim(line));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

std::string unquote(std::string_view v) {
    // Strips one pair of matching quotes only; mixed quotes or a lone quote character stay as they
    // are, and no escapes are processed.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return std::string(v.substr(1, v.size() - 2));
    }
    return std::string(v);
}

}  // namespace

IniConfig IniConfig::load_file(const std::string& path) { return parse(read_all(path)); }

IniConfig IniConfig::parse(std::string_view text) {
    IniConfig cfg;
    std::string section;
    for_each_line(text, [&](std::string_view line) {
        // Comments are recognised only at the start of a line, so a ';' after a value stays part
        // of that value.
        if (line.empty() || line.front() == ';' || line.front() == '#') return;
        if (line.front() == '[') {
            // Example: "[paper]" has close at 6, so substr(1, 5) gives "paper"; a header without
            // ']' takes the rest of the line as its name.
            auto close = line.find(']');
            section = std::string(trim(line.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            return;
        }
        // The split is at the first '=', so a value may itself contain '='; lines without '=' are
        // ignored.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) return;
        // A key given twice keeps the later value, because set overwrites.
        cfg.set(section, line.substr(0, eq), unquote(trim(line.substr(eq + 1))));
    });
    return cfg;
}

void IniConfig::set(std::string_view section, std::string_view key, std::string value) {
    values_[key_of(section, key)] = std::move(value);
}

std::optional<std::string> IniConfig::get(std::string_view section, std::string_view key) const {
    auto it = values_.find(key_of(section, key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::string IniConfig::get_string(std::string_view section, std::string_view key,
                                  std::string fallback) const {
    auto v = get(section, key);
    // An empty value counts as missing and yields the fallback.
    return v && !v->empty() ? *v : fallback;
}

double IniConfig::get_double(std::string_view section, std::string_view key,
                             double fallback) const {
    auto v = get(section, key);
    if (!v || v->empty()) return fallback;
    char* end = nullptr;
    // The whole string must be consumed, so "1.5x" gives the fallback; strtod still accepts forms
    // such as "inf", "nan" and hexadecimal.
    double d = std::strtod(v->c_str(), &end);
    return (end && *end == '\0') ? d : fallback;
}

long long IniConfig::get_int(std::string_view section, std::string_view key,
                             long long fallback) const {
    auto v = get(section, key);
    if (!v || v->empty()) return fallback;
    long long out = 0;
    // from_chars accepts no leading '+' or whitespace, and a value outside long long reports out
    // of range, which also yields the fallback.
    auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    return (ec == std::errc() && p == v->data() + v->size()) ? out : fallback;
}

bool IniConfig::get_bool(std::string_view section, std::string_view key, bool fallback) const {
    auto v = get(section, key);
    if (!v) return fallback;
    // Matching ignores case; an empty or unrecognised value gives the fallback.
    auto l = lower(*v);
    if (l == "1" || l == "true" || l == "yes" || l == "on") return true;
    if (l == "0" || l == "false" || l == "no" || l == "off") return false;
    return fallback;
}

std::vector<std::string> IniConfig::get_list(std::string_view section, std::string_view key,
                                             std::vector<std::string> fallback) const {
    auto v = get(section, key);
    if (!v) return fallback;
    std::vector<std::string> out;
    std::string_view rest = *v;
    // Example: "a, ,b," gives {"a", "b"}; a key that is present but empty gives an empty list, not
    // the fallback.
    while (true) {
        auto comma = rest.find(',');
        auto item = trim(rest.substr(0, comma));
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

EnvFile EnvFile::load_file(const std::string& path) { return parse(read_all(path)); }

EnvFile EnvFile::parse(std::string_view text) {
    EnvFile env;
    for_each_line(text, [&](std::string_view line) {
        if (line.empty() || line.front() == '#') return;
        // The "export" prefix is stripped only when a single space follows it.
        if (line.substr(0, 7) == "export ") line = trim(line.substr(7));
        auto eq = line.find('=');
        if (eq == std::string_view::npos) return;
        auto key = trim(line.substr(0, eq));
        if (key.empty()) return;
        env.values_[std::string(key)] = unquote(trim(line.substr(eq + 1)));
    });
    return env;
}

std::optional<std::string> EnvFile::get(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    // An environment variable set to the empty string counts as unset.
    return (v && *v) ? std::string(v) : fallback;
}

}  // namespace kz
