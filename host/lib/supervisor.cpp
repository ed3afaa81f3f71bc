/*
 * Runs each service on its own supervisor thread. launch resolves the base folder, logs the start
 * and queues a thread; that thread spawns the process, files it in the shared child list, and
 * forwards its events until the channel yields nothing more. start_services and stop_services
 * coordinate through RuntimeState's started flag and the stops_ counter, so a spawn that finishes
 * after a stop is killed rather than kept. Log text passes through emit_service_log, which
 * sanitises it and sends a JSON record to the main window. wait_for_tasks, which the destructor
 * also calls, joins the threads once their processes have ended.
 */
#include "supervisor.hpp"

#include <nlohmann/json.hpp>

#include "log_text.hpp"

namespace kz {

std::string optional_text(const std::optional<int>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

std::string service_log_record_json(std::string_view service, std::string_view stream,
                                    std::string_view message, std::string_view timestamp) {
    // ordered_json keeps keys in insertion order instead of sorting them, which is what fixes the
    // field order of the text.
    nlohmann::ordered_json record;
    record["service"] = service;
    record["stream"] = stream;
    record["message"] = message;
    record["timestamp"] = timestamp;
    return record.dump();
}

Supervisor::Supervisor(RuntimeState& state, ProcessLauncher& launcher, WindowSystem& windows,
                       SupervisorOptions options)
    : state_(state), launcher_(launcher), windows_(windows), options_(std::move(options)) {}

Supervisor::~Supervisor() { wait_for_tasks(); }

void Supervisor::wait_for_tasks() {
    std::vector<std::thread> tasks;
    {
        std::lock_guard lock(tasks_mutex_);
        // Swapping the list out lets the joins run without holding tasks_mutex_, so launch can
        // still append while this call waits; threads added after the swap are not joined by this
        // call.
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) {
        if (task.joinable()) task.join();
    }
}

void Supervisor::start_services() {
    // Both launches belong to this start: a stop that comes while they are under way ends both.
    std::uint64_t round = 0;
    {
        std::lock_guard lock(state_.started_mutex);
        // A second start before a stop returns here without launching. The round records the stop
        // count at this moment, and any later stop_services makes it stale.
        if (state_.started) return;
        state_.started = true;
        round = stops_.load();
    }
    // The second launch does not wait for the first service: the two run side by side.
    for (const auto& entry : kServiceTable) launch(entry.name, entry.port, round);
}

void Supervisor::start_service(std::string_view service, std::uint16_t port) {
    // This path skips the started flag entirely and takes the current stop count as its round.
    launch(service, port, stops_.load());
}

void Supervisor::launch(std::string_view service, std::uint16_t port, std::uint64_t round) {
    // A failed lookup is turned into an Error, so the first candidate simply yields nothing.
    // supervise repeats the lookup and reports the failure there.
    auto host_folder = options_.host_folder ? options_.host_folder() : Error{0, "no host folder"};
    const auto base = resolve_base_folder({
        [&]() -> std::optional<std::filesystem::path> {
            if (host_folder) return *host_folder;
            return std::nullopt;
        },
        options_.resource_folder,
        options_.working_folder,
    });
    LaunchRecord record = make_launch_record(service, port, base);
    emit_service_log(service, "system",
                     "Starting sidecar on port " + std::to_string(port) + " with cwd " +
                         record.runtime_folder_text);
    std::lock_guard lock(tasks_mutex_);
    // The record is moved into the new thread, so launch returns without waiting for the spawn.
    tasks_.emplace_back([this, record = std::move(record), round]() mutable {
        supervise(std::move(record), round);
    });
}

void Supervisor::supervise(LaunchRecord record, std::uint64_t round) {
    const std::string& name = record.service;
    auto host_folder = options_.host_folder ? options_.host_folder() : Error{0, "no host folder"};
    if (!host_folder) {
        emit_service_log(name, "error",
                         name + " sidecar not found: " + host_folder.error().message);
        return;
    }
    ProcessOptions request{
        .executable = service_executable(*host_folder, name),
        .working_folder = record.base_folder,
        .environment = service_environment(options_.host_environment(), record),
    };
    auto spawned = launcher_.spawn(request);
    if (!spawned) {
        emit_service_log(name, "error", "Failed to spawn " + name + ": " + spawned.error().message);
        return;
    }
    // Adoption's result is discarded: an untied process still runs, is still recorded, and is
    // still killed at stop.
    if (state_.job) (void)state_.job->adopt(*spawned->process);
    auto events = spawned->events;
    {
        std::lock_guard lock(state_.children_mutex);
        // stop_services raises stops_ while holding this same mutex, so the check and the push
        // cannot interleave with a stop's swap. For example, the start reads 0, a stop makes it 1,
        // and this process is then killed.
        if (stops_.load() == round) {
            state_.children.push_back(std::move(spawned->process));
        } else {
            // stop_services ran while this service was starting: it must not survive the stop
            // (and the exit would otherwise wait on it for ever).
            spawned->process->kill();
        }
    }
    record.ready = false;
    emit_service_log(name, "system",
                     name + " service started on port " + std::to_string(record.port));

    // ProcessEnded does not end the loop. Lines queued after it are still forwarded, and the
    // thread finishes only when pop yields nothing.
    while (auto event = events->pop()) {
        if (auto* line = std::get_if<StdoutLine>(&*event)) {
            forward_line(record, "stdout", line->bytes);
        } else if (auto* line = std::get_if<StderrLine>(&*event)) {
            forward_line(record, "stderr", line->bytes);
        } else if (auto* failure = std::get_if<ReadFailure>(&*event)) {
            emit_service_log(name, "error", failure->text);
        } else if (auto* ended = std::get_if<ProcessEnded>(&*event)) {
            // The handle stays in the child list; nothing is restarted and `started` stays set.
            emit_service_log(name, "system",
                             name + " service terminated (code=" + optional_text(ended->code) +
                                 ", signal=" + optional_text(ended->signal) + ")");
        }
    }
}

void Supervisor::forward_line(LaunchRecord& record, std::string_view stream,
                              const std::string& bytes) {
    const std::string text = decode_utf8_lossy(bytes);
    emit_service_log(record.service, stream, trim_end(text));
    // Readiness looks at the line as printed, before sanitising, and only on standard output.
    if (stream == "stdout" && !record.ready && text.find(kReadinessText) != std::string::npos) {
        record.ready = true;
        windows_.emit_to_main(kReadyEvent, nlohmann::json(record.service).dump());
        windows_.show_main_window();
    }
}

void Supervisor::emit_service_log(std::string_view service, std::string_view stream,
                                  std::string_view text) {
    const std::string message = sanitise_log_line(decode_utf8_lossy(text));
    // Lines that sanitise to nothing are dropped, so blank output never reaches the window.
    if (message.empty()) return;
    windows_.emit_to_main(kLogEvent, service_log_record_json(service, stream, message,
                                                             unix_seconds_text(options_.clock())));
}

void Supervisor::stop_services() {
    // Children are killed but not waited for; their supervisor threads finish on their own as the
    // event channels drain.
    std::lock_guard children_lock(state_.children_mutex);
    ++stops_;
    std::vector<std::unique_ptr<ChildProcess>> children;
    children.swap(state_.children);
    for (auto& child : children) child->kill();
    std::lock_guard started_lock(state_.started_mutex);
    state_.started = false;
}

}  // namespace kz
