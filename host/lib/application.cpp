#include "application.hpp"

#include <ostream>

#include "app_config.hpp"

namespace kz {

int run_application(RuntimeState& state, WindowSystem& windows, ProcessLauncher& launcher,
                    SupervisorOptions supervisor_options, std::ostream& errors) {
    if (auto built = windows.build(kAppIdentity, main_window_options()); !built) {
        errors << kBuildFailure << ": " << built.error().message << std::endl;
        return 1;
    }
    Supervisor supervisor(state, launcher, windows, std::move(supervisor_options));
    // Set-up: the window first (a failure to show it is not fatal), then the services, without
    // waiting for them.
    windows.show_main_window();
    supervisor.start_services();
    windows.run();
    supervisor.stop_services();
    supervisor.wait_for_tasks();
    return 0;
}

}  // namespace kz
