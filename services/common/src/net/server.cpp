/*
 * Runs the HTTP and WebSocket server on a pool of threads sharing one io_context. The constructor
 * stores options and router in ServerState, add_websocket registers channels, start binds the port
 * and launches the threads, and stop tears everything down in order. run_until_signal blocks its
 * caller until SIGINT, SIGTERM or stop, then stops the server.
 */
#include "kz/net/server.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <condition_variable>
#include <thread>

#include "listener.hpp"
#include "state.hpp"

namespace kz::net {

namespace asio = boost::asio;

namespace {
// The sessions catch what their handlers throw; this is the last line behind them, so that
// nothing a client sends can end the process. The loop resumes where it stopped.
void run_io(asio::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            spdlog::error("network loop: unhandled error, continuing: {}", e.what());
        } catch (...) {
            spdlog::error("network loop: unhandled error, continuing");
        }
    }
}
}  // namespace

struct Server::Impl {
    asio::io_context ioc;
    // The work guard keeps run from returning while nothing is queued. stop resets it so the
    // threads can finish.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::shared_ptr<ServerState> state = std::make_shared<ServerState>();
    std::shared_ptr<Listener> listener;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stop_requested = false;
    bool stopped = false;
};

Server::Server(ServerOptions options, Router router) : impl_(std::make_unique<Impl>()) {
    impl_->state->options = std::move(options);
    impl_->state->router = std::move(router);
}

Server::~Server() { stop(); }

std::shared_ptr<WsChannel> Server::add_websocket(std::string path, WsHandlers handlers) {
    auto ch = std::make_shared<ChannelImpl>(std::move(handlers), impl_->state->options.limits);
    // The map has no lock of its own and handle_http reads it from the I/O threads, so channels
    // belong before start. A second add with the same path replaces the first.
    impl_->state->channels[std::move(path)] = ch;
    return ch;
}

unsigned short Server::start() {
    impl_->listener = std::make_shared<Listener>(impl_->ioc, impl_->state);
    // The bound port goes into the state before any thread runs, since host_allowed compares the
    // Host header with it. With port 0 it is the port the system chose.
    impl_->state->port = impl_->listener->port();
    impl_->listener->run();
    impl_->work.emplace(impl_->ioc.get_executor());
    // A threads option of zero or below still gives one thread.
    int n = std::max(1, impl_->state->options.threads);
    for (int i = 0; i < n; ++i) {
        impl_->threads.emplace_back([this] { run_io(impl_->ioc); });
    }
    spdlog::info("listening on 127.0.0.1:{}", impl_->state->port);
    return impl_->state->port;
}

unsigned short Server::port() const { return impl_->state->port; }

asio::io_context& Server::io() { return impl_->ioc; }

void Server::run_until_signal() {
    asio::signal_set signals(impl_->ioc, SIGINT, SIGTERM);
    // The handler runs on an I/O thread and only wakes the waiting caller. The actual stop runs on
    // the caller's thread.
    signals.async_wait([this](const boost::system::error_code& ec, int sig) {
        if (ec) return;
        spdlog::info("signal {} received, shutting down", sig);
        std::lock_guard lock(impl_->mutex);
        impl_->stop_requested = true;
        impl_->stopped_cv.notify_all();
    });
    {
        std::unique_lock lock(impl_->mutex);
        impl_->stopped_cv.wait(lock, [this] { return impl_->stop_requested; });
    }
    signals.cancel();
    stop();
}

void Server::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        // The flag makes stop run once, whether it is called from run_until_signal, directly or
        // from the destructor. Setting stop_requested also releases a caller blocked in
        // run_until_signal.
        if (impl_->stopped) return;
        impl_->stopped = true;
        impl_->stop_requested = true;
        impl_->stopped_cv.notify_all();
    }
    if (impl_->listener) impl_->listener->close();
    for (auto& [path, ch] : impl_->state->channels) ch->close_all();
    // Give the closes a moment to reach the sockets before the loop stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    impl_->work.reset();
    // ioc.stop makes run return on every thread even with handlers still pending, so the joins
    // below finish.
    impl_->ioc.stop();
    for (auto& t : impl_->threads) {
        if (t.joinable()) t.join();
    }
    impl_->threads.clear();
}

std::optional<unsigned short> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits within 0..65535. "8080" gives 8080, while "", "8080x" and
    // "70000" give nullopt.
    if (ec != std::errc() || p != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}

}  // namespace kz::net
