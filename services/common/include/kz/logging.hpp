#pragma once
// Service log lines on stdout, e.g.
//   2026-12-15T11:30:00.123+05:30  INFO marketdata: listening on 127.0.0.1:5001
// The host's log viewer reads the level from " INFO", " WARN", " ERROR", so the level is
// always written that way. Colour follows XTS_LOG_STYLE (auto, always, never) and NO_COLOR.

#include <spdlog/spdlog.h>

#include <string>

namespace kz {

enum class ColourMode { Auto, Always, Never };

// Reads XTS_LOG_STYLE and NO_COLOR: NO_COLOR (any value) or "never" turn colour off.
ColourMode colour_mode_from_env();

// Installs the default logger named after the service; every line is flushed at once so a
// supervising parent sees the readiness line immediately.
void init_logging(const std::string& service_name, ColourMode mode = colour_mode_from_env());

}  // namespace kz
