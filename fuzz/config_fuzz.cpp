// config.ini and .env as a user (or a broken editor) may leave them: every getter of every key
// the text names, the settings both services build from them (broker, paper market, instrument
// universe, session), and the exchange holiday list a setting may point at.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kz/config.hpp"
#include "kz/exchange_calendar.hpp"
#include "kz/instruments.hpp"
#include "kz/xts/settings.hpp"
#include "paper_market.hpp"
#include "session_clock.hpp"

namespace {

// Section and key names that the text itself mentions, so the getters hit real entries.
void read_every_key(const kz::IniConfig& ini, std::string_view text) {
    std::string section;
    std::size_t pos = 0;
    // Enough keys to reach every getter's paths; more only slows the run down.
    int keys_left = 24;
    while (pos < text.size() && keys_left > 0) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.front() == '[') {
            section = std::string(line.substr(1, line.find(']') - 1));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key(line.substr(0, eq));
        --keys_left;
        (void)ini.get(section, key);
        (void)ini.get_string(section, key, "");
        (void)ini.get_double(section, key, 0.0);
        (void)ini.get_int(section, key, 0);
        (void)ini.get_bool(section, key, false);
        (void)ini.get_list(section, key, {});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The same bytes as both files: their grammars overlap (KEY=VALUE), so mutations of one
    // exercise the other.
    const auto ini = kz::IniConfig::parse(text);
    const auto env = kz::EnvFile::parse(text);
    read_every_key(ini, text);
    (void)env.get("MARKETDATA_APP_KEY");
    (void)env.get("INTERACTIVE_SECRET_KEY");

    for (const char* service : {"marketdata", "interactive"})
        (void)kz::xts::backend_for(ini, service);
    for (auto api : {kz::xts::Api::MarketData, kz::xts::Api::Interactive})
        (void)kz::xts::load_settings(ini, env, api);
    if (const auto url = ini.get("xts", "root_url")) (void)kz::xts::parse_url(*url);
    (void)kz::xts::parse_url(text);

    (void)kz::market::Universe::from_config(ini);
    (void)kz::md::MarketSettings::from_config(ini);
    (void)kz::md::session_mode_from_config(ini);

    kz::market::HolidayCalendar holidays;
    std::string error;
    if (kz::market::HolidayCalendar::parse(text, holidays, error)) {
        using namespace std::chrono;
        for (const char* exchange : {"NSE", "BSE"})
            (void)holidays.trading_day_on_or_before(exchange, year{2026} / December / 25);
    }
    return 0;
}
