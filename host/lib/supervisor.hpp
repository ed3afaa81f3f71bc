#pragma once
// Starts the two companion services, forwards every line they print to the main window as
// `sidecar-log`, announces readiness with `sidecar-ready`, and kills them at exit. It never
// restarts a service and never reads the services' files.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform.hpp"
#include "result.hpp"
#include "runtime_state.hpp"
#include "service_launch.hpp"

namespace kz {

inline constexpr std::string_view kLogEvent = "sidecar-log";
inline constexpr std::string_view kReadyEvent = "sidecar-ready";
inline constexpr std::string_view kReadinessText = "listening on";

struct SupervisorOptions {
    // The folder of the host executable: the services lie there and it is the first choice of
    // base folder. An error is reported per launch as "sidecar not found".
    std::function<Result<std::filesystem::path>()> host_folder;
    // The base-folder candidates after the host folder: resource folder, then working folder.
    FolderSource resource_folder;
    FolderSource working_folder;
    std::function<Environment()> host_environment = current_environment;
    std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
};

class Supervisor {
  public:
    Supervisor(RuntimeState& state, ProcessLauncher& launcher, WindowSystem& windows,
               SupervisorOptions options);
    ~Supervisor();  // waits for the supervisor tasks; call stop_services first
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    void start_services();
    void start_service(std::string_view service, std::uint16_t port);
    void stop_services();
    void emit_service_log(std::string_view service, std::string_view stream, std::string_view text);

    // Blocks until every supervisor task started so far has finished (their processes ended and
    // their output was forwarded).
    void wait_for_tasks();

  private:
    void launch(std::string_view service, std::uint16_t port, std::uint64_t round);
    void supervise(LaunchRecord record, std::uint64_t round);
    void forward_line(LaunchRecord& record, std::string_view stream, const std::string& bytes);

    RuntimeState& state_;
    ProcessLauncher& launcher_;
    WindowSystem& windows_;
    SupervisorOptions options_;

    // Counts stop_services calls; a launch that straddles one is killed rather than recorded.
    std::atomic<std::uint64_t> stops_{0};

    std::mutex tasks_mutex_;
    std::vector<std::thread> tasks_;
};

// "Some(3)" or "None": how the termination message writes an optional number.
std::string optional_text(const std::optional<int>& value);

// The JSON text of one service log record, fields in record order.
std::string service_log_record_json(std::string_view service, std::string_view stream,
                                    std::string_view message, std::string_view timestamp);

}  // namespace kz
