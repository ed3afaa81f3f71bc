#pragma once
// What one service launch needs: its folders, file locations and environment.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kz {

struct ServiceEntry {
    std::string_view name;
    std::uint16_t port;
};

// Launch order.
inline constexpr std::array<ServiceEntry, 2> kServiceTable{{
    {"marketdata", 5001},
    {"interactive", 5002},
}};

// The services read this to decide on colour; "never" keeps their lines plain text.
inline constexpr std::string_view kLogStyleVariable = "XTS_LOG_STYLE";

struct LaunchRecord {
    std::string service;
    std::uint16_t port = 0;
    std::filesystem::path base_folder;
    std::string runtime_folder_text;
    std::string config_path_text;
    std::string env_file_path_text;
    bool ready = false;
};

using FolderSource = std::function<std::optional<std::filesystem::path>()>;

// The first candidate that yields a folder; "." when none does.
std::filesystem::path resolve_base_folder(const std::vector<FolderSource>& candidates);

LaunchRecord make_launch_record(std::string_view service, std::uint16_t port,
                                const std::filesystem::path& base_folder);

// On Linux a service executable is its bare name beside the host (no ".exe").
std::filesystem::path service_executable(const std::filesystem::path& host_folder,
                                         std::string_view service);

using Environment = std::vector<std::pair<std::string, std::string>>;

// The variables the host sets for a service, in the order it sets them.
Environment service_variables(const LaunchRecord& record);

// The host's own environment with the service variables set over it (an existing variable keeps
// its place and takes the new value; new ones follow in table order).
Environment service_environment(const Environment& host_environment, const LaunchRecord& record);

// The calling process's environment, in its own order.
Environment current_environment();

}  // namespace kz
