// Kestrel Zudadi host: the composition root. Wires the Linux platform (GTK3 + WebKitGTK windows,
// POSIX processes, parent-death guard) to the host logic.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "application.hpp"
#include "child_lifetime_linux.hpp"
#include "embedded_assets.hpp"
#include "process_launcher_posix.hpp"
#include "window_system_gtk.hpp"

namespace {

namespace fs = std::filesystem;

// Test suites point the host at fake services in a folder of their own; the shipped host only
// ever starts the executables beside it.
constexpr const char* kTestServiceFolder = "KESTREL_TEST_SERVICE_DIR";

kz::Result<fs::path> host_folder() {
    if (const char* override_dir = std::getenv(kTestServiceFolder); override_dir && *override_dir) {
        return fs::path(override_dir);
    }
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return kz::Error{ec.value(), "cannot locate the host executable: " + ec.message()};
    return exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") automation = true;
    }

    // 1. Shared state, with the child-lifetime guard when it can be set up.
    kz::RuntimeState state;
    kz::ParentDeathGuard* guard = nullptr;
    if (auto created = kz::ParentDeathGuard::create()) {
        guard = created->get();
        state.job = std::move(*created);
    }
    // 2. The process launcher the supervisor uses.
    kz::PosixProcessLauncher launcher(guard);

    kz::GtkWindowSystem windows({
        .assets = &kz::embedded_assets(),
        .automation = automation ? kz::Automation::On : kz::Automation::Off,
        .report_first_paint = std::getenv("KESTREL_REPORT_FIRST_PAINT") != nullptr,
    });
    kz::SupervisorOptions options{
        .host_folder = host_folder,
        // The window library has no resource folder of its own on Linux: the files lie beside
        // the executable, as on other platforms.
        .resource_folder = []() -> std::optional<fs::path> {
            if (auto folder = host_folder()) return *folder;
            return std::nullopt;
        },
        .working_folder = []() -> std::optional<fs::path> {
            std::error_code ec;
            auto cwd = fs::current_path(ec);
            if (ec) return std::nullopt;
            return cwd;
        },
    };
    return kz::run_application(state, windows, launcher, std::move(options), std::cerr);
}
