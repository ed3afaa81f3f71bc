// A stand-in for a companion service, driven by a script file beside it named after the path it
// was started as plus ".script". One command per line:
//   out TEXT / err TEXT      print TEXT and a newline on stdout / stderr
//   raw HEX                  write these bytes to stdout as they are
//   env NAME                 print "NAME=value" (or "NAME unset") on stdout
//   cwd                      print "cwd PATH" on stdout
//   pidfile PATH             write this process's id to PATH
//   child PATH               start a child that writes its id to PATH and sleeps
//   repeat MS TEXT           print "TEXT N" every MS milliseconds, forever
//   sleep MS | exit CODE | signal NUMBER | wait
// Output goes out unbuffered so that every line reaches the host as soon as it is printed.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

void put(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void write_pid(const std::string& path) {
    const std::string tmp = path + ".tmp";
    std::ofstream(tmp) << ::getpid() << "\n";
    std::rename(tmp.c_str(), path.c_str());
}

std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 1) return 64;
    const std::string self = argv[0];
    std::ifstream script(self + ".script");
    if (!script) {
        put(2, "fake service: no script for " + self + "\n");
        return 64;
    }
    std::string line;
    while (std::getline(script, line)) {
        const auto space = line.find(' ');
        const std::string cmd = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (cmd == "out") {
            put(1, arg + "\n");
        } else if (cmd == "err") {
            put(2, arg + "\n");
        } else if (cmd == "raw") {
            put(1, unhex(arg));
        } else if (cmd == "env") {
            const char* value = std::getenv(arg.c_str());
            put(1, value ? arg + "=" + value + "\n" : arg + " unset\n");
        } else if (cmd == "cwd") {
            char buf[4096];
            put(1, std::string("cwd ") + (::getcwd(buf, sizeof buf) ? buf : "?") + "\n");
        } else if (cmd == "pidfile") {
            write_pid(arg);
        } else if (cmd == "child") {
            if (::fork() == 0) {
                write_pid(arg);
                for (;;) ::pause();
            }
        } else if (cmd == "repeat") {
            const auto gap = arg.find(' ');
            const int ms = std::stoi(arg.substr(0, gap));
            const std::string text = arg.substr(gap + 1);
            for (long n = 1;; ++n) {
                put(1, text + " " + std::to_string(n) + "\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            }
        } else if (cmd == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
        } else if (cmd == "exit") {
            return std::stoi(arg);
        } else if (cmd == "signal") {
            ::signal(std::stoi(arg), SIG_DFL);
            ::raise(std::stoi(arg));
        } else if (cmd == "wait") {
            for (;;) ::pause();
        }
    }
    return 0;
}
