#pragma once
// Reading the services' two settings files: config.ini (plain settings, safe to log) and
// .env (secrets such as broker keys, never logged or echoed in a response).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// An INI file as sections of key = value lines. ';' and '#' start comment lines; keys and
// section names are matched case-insensitively; a missing file is an empty config.
class IniConfig {
  public:
    IniConfig() = default;
    static IniConfig load_file(const std::string& path);
    static IniConfig parse(std::string_view text);

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    std::string get_string(std::string_view section, std::string_view key,
                           std::string fallback) const;
    // A value that is missing or does not read fully as a number gives the fallback.
    double get_double(std::string_view section, std::string_view key, double fallback) const;
    long long get_int(std::string_view section, std::string_view key, long long fallback) const;
    bool get_bool(std::string_view section, std::string_view key, bool fallback) const;
    // Comma-separated list, items trimmed, empty items dropped.
    std::vector<std::string> get_list(std::string_view section, std::string_view key,
                                      std::vector<std::string> fallback) const;

    void set(std::string_view section, std::string_view key, std::string value);

  private:
    std::map<std::string, std::string> values_;  // "section.key", lower case
};

// KEY=VALUE lines of a .env file ("export " prefix and surrounding quotes allowed).
// Holds secrets: it deliberately has no way to print or iterate its values.
class EnvFile {
  public:
    static EnvFile load_file(const std::string& path);
    static EnvFile parse(std::string_view text);
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const { return get(key).has_value(); }
    std::size_t size() const { return values_.size(); }

  private:
    std::map<std::string, std::string, std::less<>> values_;
};

// Environment variable, or the fallback when unset or empty.
std::string env_or(const char* name, std::string fallback);

}  // namespace kz
