#pragma once
// The host's start-up, run and exit sequence, above the platform seams.

#include <iosfwd>

#include "platform.hpp"
#include "runtime_state.hpp"
#include "supervisor.hpp"

namespace kz {

inline constexpr std::string_view kBuildFailure = "error while building Kestrel Zudadi";

// Builds the application (identity, embedded files, main window), shows the main window and
// starts the services, runs the event loop, and stops the services when it ends. Returns the
// process exit status.
int run_application(RuntimeState& state, WindowSystem& windows, ProcessLauncher& launcher,
                    SupervisorOptions supervisor_options, std::ostream& errors);

}  // namespace kz
