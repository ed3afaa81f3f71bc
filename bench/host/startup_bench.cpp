// Host against a bare WebKitGTK window showing the same UI: time from process start to the first
// painted frame of the page, and memory (RSS and PSS of the process and its web processes) after
// a few idle seconds. Prints medians and host/bare ratios. Targets: at most 1.15x on both.
//
// Needs a display:  xvfb-run -a build/bench/host/bench_host_startup [rounds]
// The host runs with no services (an empty service folder), so only the window is measured.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Declared here so run_once can copy the parent's whole environment into the child's.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// kIdleBeforeMemory is the pause after the paint marker before memory is read. kPaintTimeout
// bounds how long run_once keeps reading for the marker.
constexpr auto kIdleBeforeMemory = std::chrono::seconds(3);
constexpr auto kPaintTimeout = std::chrono::seconds(30);

// One run of one program: milliseconds from spawn to the marker, plus MiB of its process tree. The
// memory fields stay zero when no paint was seen.
struct Sample {
    double start_ms = 0;
    double rss_mib = 0;
    double pss_mib = 0;
};

// Maps each parent pid to its children from every numeric /proc entry, then walks breadth-first
// from root, so web processes the program started are counted too. The stat text is cut after the
// last ')' because the command name inside the parentheses may itself hold spaces or ')'.
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        // close + 2 skips the ") " so that the state letter comes first and the parent pid second.
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        children[ppid].push_back(std::stoi(name));
    }
    std::vector<pid_t> out{root};
    // out grows while it is walked, so an index is used rather than iterators, which push_back
    // could invalidate.
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (pid_t c : children[out[i]]) out.push_back(c);
    }
    return out;
}

// Sum of Rss and Pss (kB) over the tree, from smaps_rollup.
std::pair<double, double> tree_memory(pid_t root) {
    // Each smaps_rollup line looks like "Rss:  204800 kB". Lines that do not start with a key and
    // a number are skipped, and a process that has already exited adds nothing. Dividing by 1024
    // turns 204800 kB into 200 MiB.
    double rss = 0, pss = 0;
    for (pid_t pid : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        double kb;
        std::string unit;
        std::string line;
        while (std::getline(rollup, line)) {
            std::istringstream in(line);
            if (!(in >> key >> kb)) continue;
            if (key == "Rss:") rss += kb;
            if (key == "Pss:") pss += kb;
        }
    }
    return {rss / 1024.0, pss / 1024.0};
}

bool run_once(const std::vector<std::string>& argv_text, const std::vector<std::string>& extra_env,
              Sample& sample) {
    // A per-pid temporary folder is wiped and recreated for every run, so no cache or data carries
    // over between rounds. The child's data, cache and service folders all point inside it.
    const fs::path data = fs::temp_directory_path() / ("kz-bench-" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data / "services");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + (data / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (data / "cache").string());
    env.push_back("KESTREL_TEST_SERVICE_DIR=" + (data / "services").string());
    env.push_back("KESTREL_REPORT_FIRST_PAINT=1");
    for (const auto& e : extra_env) env.push_back(e);
    // envp and argv point into the strings of env and args, which must stay alive until
    // posix_spawn returns. args is a copy because data() on the const strings would not yield
    // char*.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv_text;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end and it drops the read end. The parent closes
    // its own write end after spawning, so read returns 0 once the child exits.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    // The clock starts just before the spawn, so start_ms includes process creation and exec.
    const auto started = Clock::now();
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return false;
    }
    std::string seen;
    bool painted = false;
    char buf[512];
    while (!painted && Clock::now() - started < kPaintTimeout) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        painted = seen.find("first-paint") != std::string::npos;
    }
    // start_ms is set even without a paint, but run_once then returns false and main stops.
    sample.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (painted) {
        std::this_thread::sleep_for(kIdleBeforeMemory);
        std::tie(sample.rss_mib, sample.pss_mib) = tree_memory(pid);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(out[0]);
    fs::remove_all(data);
    return painted;
}

// Takes a copy and sorts it; an even count yields the upper middle value. For example, {3, 1, 4,
// 2} sorts to 1, 2, 3, 4 and returns index 2, which is 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display: xvfb-run -a %s\n", argv[0]);
        return 2;
    }
    // A non-numeric or zero argument makes atoi return 0, which max raises to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<Sample> host, bare;
    // Alternate the two so that machine load falls on both alike; one warm-up round each.
    for (int round = -1; round < rounds; ++round) {
        Sample h, b;
        // The host and the bare window each run once per round. If either fails to paint, the
        // whole benchmark exits with 1.
        if (!run_once({KZ_HOST_EXECUTABLE}, {}, h)) {
            std::fprintf(stderr, "the host did not paint\n");
            return 1;
        }
        if (!run_once({KZ_BARE_EXECUTABLE, KZ_UI_DIST}, {}, b)) {
            std::fprintf(stderr, "the bare window did not paint\n");
            return 1;
        }
        // Round -1 is the warm-up: both programs run but neither sample is kept.
        if (round < 0) continue;
        host.push_back(h);
        bare.push_back(b);
        std::printf("round %d: host %.0f ms %.1f MiB PSS | bare %.0f ms %.1f MiB PSS\n", round + 1,
                    h.start_ms, h.pss_mib, b.start_ms, b.pss_mib);
    }
    // Each field goes through its own median via a pointer to member, so the three host medians
    // may come from different rounds.
    auto pick = [](const std::vector<Sample>& s, double Sample::*field) {
        std::vector<double> v;
        for (const auto& x : s) v.push_back(x.*field);
        return median(v);
    };
    const double hs = pick(host, &Sample::start_ms), bs = pick(bare, &Sample::start_ms);
    const double hr = pick(host, &Sample::rss_mib), br = pick(bare, &Sample::rss_mib);
    const double hp = pick(host, &Sample::pss_mib), bp = pick(bare, &Sample::pss_mib);
    std::printf("start to first paint: host %.0f ms, bare %.0f ms, ratio %.3f\n", hs, bs, hs / bs);
    std::printf("idle RSS (tree):      host %.1f MiB, bare %.1f MiB, ratio %.3f\n", hr, br,
                hr / br);
    std::printf("idle PSS (tree):      host %.1f MiB, bare %.1f MiB, ratio %.3f\n", hp, bp,
                hp / bp);
    return 0;
}
