/*
 * Mirrors every line written to spdlog's default logger onto a caller-supplied publish function as
 * a JSON record. stream_logs_to attaches a StreamSink to the default logger. The sink turns each
 * message into a record through log_record, which maps the level to a word and the time to an
 * India-time ISO string. The sink also guards against its own publishing re-entering it.
 */
#include "service/log_stream.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <mutex>

#include "broker/xts_records.hpp"

namespace kz::interactive {

namespace {

// Folds spdlog's levels into four words: trace and debug become DEBUG, err and critical become
// ERROR, and info or any other level becomes INFO.
const char* level_word(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::warn:
            return "WARN";
        case spdlog::level::err:
        case spdlog::level::critical:
            return "ERROR";
        default:
            return "INFO";
    }
}

std::string iso_india(std::int64_t epoch_ms) {
    // The India offset is added before gmtime_r, so the broken-down fields are already India wall
    // time matching the fixed +05:30 suffix; for example, epoch_ms 1234 prints fraction .234.
    const auto seconds = static_cast<std::time_t>(epoch_ms / 1000 + broker::kIndiaOffsetSeconds);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}+05:30", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       epoch_ms % 1000);
}

class StreamSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    StreamSink(std::function<void(std::string)> publish, std::string service)
        : publish_(std::move(publish)), service_(std::move(service)) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Publishing may itself log (a slow client dropped); that line must not come back here.
        thread_local bool inside = false;
        // A thread_local flag means a line logged while this thread is publishing is dropped
        // rather than recursing.
        if (inside) return;
        inside = true;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch())
                .count();
        const auto record =
            log_record(ms, msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                       std::string(msg.payload.begin(), msg.payload.end()), service_);
        try {
            // The replace handler substitutes invalid UTF-8 in a message instead of throwing, and
            // any exception publish throws is swallowed so logging never fails the caller.
            publish_(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } catch (...) {
        }
        inside = false;
    }
    void flush_() override {}

  private:
    std::function<void(std::string)> publish_;
    std::string service_;
};

}  // namespace

nlohmann::json log_record(std::int64_t epoch_ms, spdlog::level::level_enum level,
                          const std::string& target, const std::string& message,
                          const std::string& service) {
    return {{"timestamp", iso_india(epoch_ms)},
            {"level", level_word(level)},
            {"target", target.empty() ? service : target},
            {"message", message},
            {"service", service},
            {"stream", "stdout"}};
}

void stream_logs_to(std::function<void(std::string)> publish, const std::string& service) {
    auto logger = spdlog::default_logger();
    // Appends the sink, so a second call would publish every line twice.
    logger->sinks().push_back(std::make_shared<StreamSink>(std::move(publish), service));
}

}  // namespace kz::interactive
