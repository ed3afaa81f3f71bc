#pragma once
// Mirrors the service's own log lines to the /ws/logs stream as JSON records
// {timestamp, level, target, message, service, stream}, for a UI running outside the host.

#include <spdlog/common.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kz::interactive {

nlohmann::json log_record(std::int64_t epoch_ms, spdlog::level::level_enum level,
                          const std::string& target, const std::string& message,
                          const std::string& service);

// Adds a sink to the default logger that hands each record's JSON text to `publish`.
// Call once, after logging is set up.
void stream_logs_to(std::function<void(std::string)> publish, const std::string& service);

}  // namespace kz::interactive
