/*
 * Builds what one service launch needs: a base folder picked from ordered candidates, a record
 * holding the port and the folder paths as lossily decoded text, and the service's environment.
 * That record feeds both the table of service variables and their merge over the host environment,
 * which current_environment reads from the process's environ.
 */
#include "service_launch.hpp"

#include "log_text.hpp"

extern char** environ;

namespace kz {

std::filesystem::path resolve_base_folder(const std::vector<FolderSource>& candidates) {
    for (const auto& candidate : candidates) {
        // An empty std::function is skipped rather than called, and a candidate yielding nullopt
        // or an empty path also falls through, so candidates (none, empty path, "/opt/x") resolve
        // to "/opt/x".
        if (!candidate) continue;
        if (auto folder = candidate(); folder && !folder->empty()) return *folder;
    }
    return ".";
}

LaunchRecord make_launch_record(std::string_view service, std::uint16_t port,
                                const std::filesystem::path& base_folder) {
    LaunchRecord record;
    record.service = std::string(service);
    record.port = port;
    record.base_folder = base_folder;
    // Linux paths are bytes; the services expect text, so an undecodable name is written with
    // replacement characters rather than refused.
    record.runtime_folder_text = decode_utf8_lossy(base_folder.string());
    record.config_path_text = decode_utf8_lossy((base_folder / "config.ini").string());
    record.env_file_path_text = decode_utf8_lossy((base_folder / ".env").string());
    record.ready = false;
    return record;
}

std::filesystem::path service_executable(const std::filesystem::path& host_folder,
                                         std::string_view service) {
    return host_folder / std::string(service);
}

Environment service_variables(const LaunchRecord& record) {
    return {
        {"NO_COLOR", "1"},
        {"CLICOLOR", "0"},
        {"CLICOLOR_FORCE", "0"},
        {std::string(kLogStyleVariable), "never"},
        {"XTS_PORT", std::to_string(record.port)},
        {"XTS_RUNTIME_DIR", record.runtime_folder_text},
        {"XTS_CONFIG_PATH", record.config_path_text},
        {"XTS_ENV_PATH", record.env_file_path_text},
    };
}

Environment service_environment(const Environment& host_environment, const LaunchRecord& record) {
    Environment merged = host_environment;
    for (auto& [name, value] : service_variables(record)) {
        bool replaced = false;
        for (auto& entry : merged) {
            // The scan goes on after a match, so every duplicate of the name in the host
            // environment takes the new value, not only the first one.
            if (entry.first == name) {
                entry.second = value;
                replaced = true;
            }
        }
        if (!replaced) merged.emplace_back(std::move(name), std::move(value));
    }
    return merged;
}

Environment current_environment() {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto eq = text.find('=');
        // Entries with no "=" or an empty name are dropped; only the first "=" splits, so in
        // "A=b=c" the name is "A" and the value is "b=c".
        if (eq == std::string_view::npos || eq == 0) continue;
        env.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

}  // namespace kz
