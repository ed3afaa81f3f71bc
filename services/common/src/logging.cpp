/*
 * Installs a default spdlog logger that writes to stdout with a fixed line pattern, and a custom
 * '*' flag that prints the level as a fixed upper-case word. colour_mode_from_env reads the colour
 * choice from the environment, and its result is meant to be passed to init_logging, which builds
 * the sink, formatter and logger and replaces the global default.
 */
#include "kz/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace kz {
namespace {

// spdlog's own level names are "info"/"warning"; ours are fixed upper-case words with a
// leading space, which the host's log viewer searches for.
class LevelFlag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view text;
        // Both err and critical print " ERROR", and any level not listed prints " INFO".
        switch (msg.level) {
            case spdlog::level::trace:
                text = " TRACE";
                break;
            case spdlog::level::debug:
                text = " DEBUG";
                break;
            case spdlog::level::info:
                text = " INFO";
                break;
            case spdlog::level::warn:
                text = " WARN";
                break;
            case spdlog::level::err:
                text = " ERROR";
                break;
            case spdlog::level::critical:
                text = " ERROR";
                break;
            default:
                text = " INFO";
                break;
        }
        dest.append(text.data(), text.data() + text.size());
    }
    // spdlog calls clone when it copies the formatter; the flag has no state, so a fresh instance
    // is enough.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

}  // namespace

ColourMode colour_mode_from_env() {
    const char* no_colour = std::getenv("NO_COLOR");
    // NO_COLOR turns colour off whenever it is set, even to an empty value, and takes precedence
    // over XTS_LOG_STYLE.
    if (no_colour != nullptr) return ColourMode::Never;
    const char* style = std::getenv("XTS_LOG_STYLE");
    std::string_view s = style ? style : "auto";
    if (s == "never") return ColourMode::Never;
    if (s == "always") return ColourMode::Always;
    // Unset or unrecognised values of XTS_LOG_STYLE give Auto.
    return ColourMode::Auto;
}

void init_logging(const std::string& service_name, ColourMode mode) {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
        mode == ColourMode::Always  ? spdlog::color_mode::always
        : mode == ColourMode::Never ? spdlog::color_mode::never
                                    : spdlog::color_mode::automatic);
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The pattern gives a timestamp with milliseconds and UTC offset, then the level word inside
    // the %^...%$ colour range, then the logger name (the service name) and the message.
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %^%*%$ %n: %v");
    sink->set_formatter(std::move(formatter));
    auto logger = std::make_shared<spdlog::logger>(service_name, sink);
    logger->set_level(spdlog::level::info);
    // Flushing at trace level flushes after every message that passes the info filter, so each
    // line reaches a reader of stdout at once instead of sitting in a buffer.
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

}  // namespace kz
