#pragma once
// The host's platform seams. Everything above these interfaces is plain C++ that runs without
// a display; the Linux implementations live in host/linux (GTK3 + WebKitGTK, POSIX).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "event_channel.hpp"
#include "result.hpp"

namespace kz {

// ---------------------------------------------------------------------------------------------
// Processes

// One event of a running service, in the order the launcher observed it.
struct StdoutLine {
    std::string bytes;
};
struct StderrLine {
    std::string bytes;
};
struct ReadFailure {
    std::string text;
};
struct ProcessEnded {
    std::optional<int> code;    // exit status when the process exited normally
    std::optional<int> signal;  // signal number when a signal ended it
};
using ProcessEvent = std::variant<StdoutLine, StderrLine, ReadFailure, ProcessEnded>;
using ProcessEvents = EventChannel<ProcessEvent>;

// A started process. Owned by exactly one place (the runtime state's child list); it can kill
// its process, including the process's own children.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    virtual void kill() = 0;  // outright, no stop request; failures are ignored
    virtual std::int64_t id() const = 0;
    // True when the child-lifetime guard tied the process to the host at start.
    virtual bool tied_to_host() const = 0;
};

struct ProcessOptions {
    std::filesystem::path executable;
    std::filesystem::path working_folder;
    std::vector<std::pair<std::string, std::string>> environment;  // the complete environment
};

struct SpawnedProcess {
    std::unique_ptr<ChildProcess> process;
    // Output lines, read failures and the end of the process; closed once nothing more can come.
    std::shared_ptr<ProcessEvents> events;
};

class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    virtual Result<SpawnedProcess> spawn(const ProcessOptions& request) = 0;
};

// Makes sure started services die with the host even when the host is killed or crashes.
class ChildLifetimeGuard {
  public:
    virtual ~ChildLifetimeGuard() = default;
    virtual Status adopt(ChildProcess& child) = 0;
};

// ---------------------------------------------------------------------------------------------
// Windows

struct WindowOptions {
    std::string label;
    std::string url;  // a path of the embedded files, optionally with a query
    std::string title;
    double width = 800;
    double height = 600;
    double min_width = 0;
    double min_height = 0;
    bool resizable = true;
    bool centered = false;
};

struct AppIdentity {
    std::string identifier;
    std::string product_name;
    std::string version;
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;
    // Creates the web context, the embedded-file scheme and the (hidden) main window.
    virtual Status build(const AppIdentity& identity, const WindowOptions& main_window) = 0;
    // Safe from any thread: forwarded to the window thread.
    virtual void show_main_window() = 0;
    // Safe from any thread: delivered to every listener in the main window; lost when none.
    virtual void emit_to_main(std::string_view event, std::string json_payload) = 0;
    // Runs the event loop on the calling (main) thread until the application exits.
    virtual void run() = 0;
};

}  // namespace kz
