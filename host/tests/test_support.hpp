#pragma once
// Shared by the host's tests: a throw-away folder with fake services in it, and a window system
// that records what the host would have sent to the page.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform.hpp"

namespace kz::test {

namespace fs = std::filesystem;

// A process counts as gone once /proc no longer lists it or it is a zombie nobody reaped yet.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() &&
           (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

// The fake services write their pid to a file so tests can find them.
inline pid_t read_pid(const fs::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kz-host-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

inline void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts a fake service called `name` into `folder`, following `script` (see fake_service.cpp).
inline void install_fake_service(const fs::path& folder, const std::string& name,
                                 const std::string& script) {
    fs::create_symlink(KZ_FAKE_SERVICE, folder / name);
    write_text(folder / (name + ".script"), script);
}

// Polls `done` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

struct SentEvent {
    std::string name;
    nlohmann::json payload;
    std::string raw;  // the payload text as sent
};

class RecordingWindows final : public WindowSystem {
  public:
    Status build(const AppIdentity&, const WindowOptions&) override { return ok(); }
    void run() override {}
    void show_main_window() override {
        std::lock_guard lock(mutex_);
        ++shows_;
    }
    void emit_to_main(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), nlohmann::json::parse(payload), payload});
    }

    std::vector<SentEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int shows() const {
        std::lock_guard lock(mutex_);
        return shows_;
    }
    // The `sidecar-log` records of one service, in emission order.
    std::vector<nlohmann::json> logs(const std::string& service) const {
        std::vector<nlohmann::json> out;
        for (const auto& e : events()) {
            if (e.name == "sidecar-log" && e.payload["service"] == service)
                out.push_back(e.payload);
        }
        return out;
    }
    std::vector<std::string> messages(const std::string& service, const std::string& stream) const {
        std::vector<std::string> out;
        for (const auto& record : logs(service)) {
            if (record["stream"] == stream) out.push_back(record["message"]);
        }
        return out;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& e : events()) n += e.name == name;
        return n;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<SentEvent> events_;
    int shows_ = 0;
};

}  // namespace kz::test
