/*
 * Runs a WebSocket client on a private io_context thread: it resolves, connects, handshakes and
 * then reads in a loop, answering pings and passing other text to on_message. A Session reports
 * its end once through session_ended, which schedules a new connect after retry_interval unless
 * the feed is stopping. The session, the stopping flag and the retry timer are touched only on the
 * io thread, so start, stop and renew reach them by posting work. is_connected and connections sit
 * under the mutex for other threads. renew also sends at most one HTTP renew request to the
 * service at a time.
 */
#include "service/price_feed.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>

namespace kz::interactive {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct PriceFeed::Impl {
    PriceFeedOptions options;
    OnMessage on_message;
    OnStatus on_status;
    asio::io_context io;
    // Keeps io.run() from returning when nothing is pending, e.g. between a failure and its retry;
    // stop releases it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    asio::steady_timer retry_timer{io};
    std::thread thread;
    std::shared_ptr<Session> session;  // io thread only
    bool stopping = false;             // io thread only

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool is_connected = false;
    std::uint64_t connections = 0;  // successful handshakes so far
    // True while a RenewRequest is in flight; that request's completion callback clears it, so
    // overlapping renews start at most one.
    std::atomic<bool> asking_market_data{false};

    void connect();
    void schedule_retry();
    void session_ended(const Session* which, const std::string& why);
    void session_opened();
};

namespace {
bool is_ping(const std::string& text) {
    // Text longer than 64 bytes is never a ping, so large chain messages skip this parse. Parsing
    // with exceptions off turns bad JSON into a discarded value, which is not an object.
    if (text.size() > 64) return false;
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return false;
    auto event = message.find("event");
    return event != message.end() && event->is_string() && *event == "ping";
}
}  // namespace

class PriceFeed::Session : public std::enable_shared_from_this<Session> {
  public:
    // Every async handler captures shared_from_this, so a Session lives until its last pending
    // operation completes, even after Impl drops its pointer.
    Session(Impl& feed) : feed_(feed), resolver_(feed.io), ws_(feed.io) {}

    void start() {
        resolver_.async_resolve(
            feed_.options.host, std::to_string(feed_.options.port),
            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                self->on_resolve(ec, std::move(r));
            });
    }
    // Closing the socket makes pending operations complete with errors. The resulting fail still
    // reaches session_ended, which ignores it once Impl no longer holds this session.
    void close() {
        closed_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

  private:
    void fail(beast::error_code ec, const char* what) {
        // ended_ makes a session report its end at most once, even when a pending read and a
        // pending write both fail.
        if (ended_) return;
        ended_ = true;
        feed_.session_ended(this, fmt::format("{}: {}", what, ec.message()));
    }
    void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
        // A closed session reports failure even on success, so ec may be empty in the reason text.
        if (ec || closed_) return fail(ec, "resolve");
        // The connect timeout covers only the TCP connect; on_connect turns it off and relies on
        // the websocket's suggested client timeouts.
        beast::get_lowest_layer(ws_).expires_after(feed_.options.connect_timeout);
        beast::get_lowest_layer(ws_).async_connect(
            results, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
                self->on_connect(ec);
            });
    }
    void on_connect(beast::error_code ec) {
        if (ec || closed_) return fail(ec, "connect");
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        ws_.read_message_max(16 * 1024 * 1024);  // a full option chain is large
        const auto host = fmt::format("{}:{}", feed_.options.host, feed_.options.port);
        ws_.async_handshake(
            host, feed_.options.path,
            [self = shared_from_this()](beast::error_code ec) { self->on_handshake(ec); });
    }
    void on_handshake(beast::error_code ec) {
        if (ec || closed_) return fail(ec, "handshake");
        // Connected status is set and announced before the first read, so on_status(true) precedes
        // any message delivered on this connection.
        feed_.session_opened();
        do_read();
    }
    void do_read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }
    void on_read(beast::error_code ec) {
        if (ec || closed_) return fail(ec, "read");
        const auto text = beast::buffers_to_string(buffer_.data());
        // The buffer is emptied after copying, so the next read fills an empty buffer instead of
        // appending to this message.
        buffer_.consume(buffer_.size());
        // The stream pings its clients and expects a pong; everything else is market data.
        if (is_ping(text)) {
            send(R"({"event":"pong"})");
        } else if (feed_.on_message) {
            // Whatever the consumer throws, the feed keeps reading.
            try {
                feed_.on_message(text);
            } catch (const std::exception& e) {
                spdlog::error("price feed message not handled: {}", e.what());
            }
        }
        // The next read starts only after this message was handled, so on_message runs on the io
        // thread one message at a time and a slow consumer delays further reads.
        do_read();
    }
    void send(std::string text) {
        outbox_.push_back(std::move(text));
        // A websocket stream allows only one async_write at a time. A write starts here only when
        // the queue was empty, and on_write chains the rest in order.
        if (outbox_.size() == 1) do_write();
    }
    void do_write() {
        ws_.text(true);
        // The front string is popped only in on_write, so the buffer stays valid for the whole
        // write.
        ws_.async_write(
            asio::buffer(outbox_.front()),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
    }
    void on_write(beast::error_code ec) {
        if (ec || closed_) return fail(ec, "write");
        outbox_.pop_front();
        if (!outbox_.empty()) do_write();
    }

    Impl& feed_;
    tcp::resolver resolver_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    bool closed_ = false;
    bool ended_ = false;
};

void PriceFeed::Impl::connect() {
    // Once stop has set stopping, neither a retry nor a renew creates a session.
    if (stopping) return;
    // Replacing the pointer makes any later failure of the previous session a no-op in
    // session_ended.
    session = std::make_shared<Session>(*this);
    session->start();
}

void PriceFeed::Impl::schedule_retry() {
    if (stopping) return;
    retry_timer.expires_after(options.retry_interval);
    // A timer cancelled by stop or renew completes with an error and does not connect.
    retry_timer.async_wait([this](beast::error_code ec) {
        if (!ec) connect();
    });
}

void PriceFeed::Impl::session_opened() {
    {
        std::lock_guard lock(mutex);
        is_connected = true;
        // Counts every successful handshake, reconnects included; notify_all then wakes any thread
        // waiting on changed.
        ++connections;
    }
    changed.notify_all();
    spdlog::info("price feed connected to ws://{}:{}{}", options.host, options.port, options.path);
    if (on_status) on_status(true);
}

void PriceFeed::Impl::session_ended(const Session* which, const std::string& why) {
    if (which != session.get()) return;  // an old session that renew() replaced
    bool was_connected = false;
    {
        std::lock_guard lock(mutex);
        was_connected = is_connected;
        is_connected = false;
    }
    changed.notify_all();
    session.reset();
    // An attempt that never completed a handshake retries quietly; only losing an established
    // connection logs a warning and calls on_status(false).
    if (was_connected) {
        spdlog::warn("price feed lost ({}); reconnecting", why);
        if (on_status) on_status(false);
    }
    schedule_retry();
}

PriceFeed::PriceFeed(PriceFeedOptions options, OnMessage on_message, OnStatus on_status)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->on_message = std::move(on_message);
    impl_->on_status = std::move(on_status);
}

PriceFeed::~PriceFeed() { stop(); }

void PriceFeed::start() {
    // The guard keeps io.run() going while nothing is pending. connect is posted, so it runs on
    // the io thread like every later touch of the session.
    impl_->work.emplace(impl_->io.get_executor());
    asio::post(impl_->io, [impl = impl_.get()] { impl->connect(); });
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

void PriceFeed::stop() {
    // The thread is joinable only after start and until a stop has joined it, so a second stop, or
    // the destructor after stop, returns here.
    if (!impl_->thread.joinable()) return;
    // Session, timer and stopping are changed on the io thread by posting; releasing the guard and
    // calling io.stop() then ends run so that join returns.
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->stopping = true;
        impl->retry_timer.cancel();
        if (impl->session) impl->session->close();
        impl->session.reset();
    });
    impl_->work.reset();
    impl_->io.stop();
    impl_->thread.join();
}

// Callable from any thread; the io thread writes is_connected under the same mutex.
bool PriceFeed::connected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->is_connected;
}

namespace {
// Asks the market data service to renew its own upstream feed, asynchronously on the
// feed's thread, so that nobody waits for it. The paper market has nothing to renew and
// may not offer the endpoint; that is not an error here.
class RenewRequest : public std::enable_shared_from_this<RenewRequest> {
  public:
    // Keeps its own copy of the options. done runs from finish once the request ends, whatever the
    // outcome.
    RenewRequest(asio::io_context& io, const PriceFeedOptions& options, std::function<void()> done)
        : resolver_(io), stream_(io), options_(options), done_(std::move(done)) {}

    void start() {
        resolver_.async_resolve(
            options_.host, std::to_string(options_.port),
            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                if (ec) return self->finish("resolve", ec);
                // The expiry is never reset, so these two seconds bound the connect and also the
                // write and read that follow.
                self->stream_.expires_after(std::chrono::seconds(2));
                self->stream_.async_connect(r, [self](beast::error_code ec, const tcp::endpoint&) {
                    self->on_connect(ec);
                });
            });
    }

  private:
    void on_connect(beast::error_code ec) {
        if (ec) return finish("connect", ec);
        // An HTTP/1.1 POST with an empty JSON object as body; prepare_payload sets the length
        // header from it.
        request_ = {http::verb::post, "/force_reconnect", 11};
        request_.set(http::field::host, fmt::format("{}:{}", options_.host, options_.port));
        request_.set(http::field::content_type, "application/json");
        request_.body() = "{}";
        request_.prepare_payload();
        http::async_write(
            stream_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->finish("write", ec);
                http::async_read(
                    self->stream_, self->buffer_, self->response_,
                    [self](beast::error_code ec, std::size_t) { self->finish("read", ec); });
            });
    }
    // Each path (resolve, connect, write or read) ends here exactly once, which clears
    // asking_market_data through done_. Any HTTP status, an error status included, counts as an
    // answer.
    void finish(const char* what, beast::error_code ec) {
        if (ec) {
            spdlog::warn("could not ask the market data service to renew its feed ({}: {})", what,
                         ec.message());
        } else {
            spdlog::info("market data service answered the renew request with HTTP {}",
                         response_.result_int());
        }
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        if (done_) done_();
    }

    tcp::resolver resolver_;
    beast::tcp_stream stream_;
    PriceFeedOptions options_;
    std::function<void()> done_;
    http::request<http::string_body> request_;
    http::response<http::string_body> response_;
    beast::flat_buffer buffer_;
};
}  // namespace

std::vector<std::string> PriceFeed::renew() {
    // The result names what this call set going: the reconnect always, and the renew request only
    // if none was already running.
    std::vector<std::string> started{"price_feed_reconnect"};
    // One renew request to the market data service at a time; repeated clicks share it.
    bool idle = false;
    // Sets the flag only if it was false; if a request is already running, this call neither
    // starts another nor lists one.
    if (impl_->asking_market_data.compare_exchange_strong(idle, true)) {
        started.emplace_back("marketdata_renew");
        asio::post(impl_->io, [impl = impl_.get()] {
            std::make_shared<RenewRequest>(impl->io, impl->options, [impl] {
                impl->asking_market_data = false;
            })->start();
        });
    }
    // Drops the current session and connects again at once, without waiting for retry_interval.
    // The timer is cancelled so that a pending retry cannot make a second session.
    asio::post(impl_->io, [impl = impl_.get()] {
        if (impl->stopping) return;
        impl->retry_timer.cancel();
        if (impl->session) impl->session->close();
        impl->session.reset();
        bool was_connected = false;
        {
            std::lock_guard lock(impl->mutex);
            was_connected = impl->is_connected;
            impl->is_connected = false;
        }
        // As in session_ended, on_status(false) is called only if a connection had been up.
        if (was_connected && impl->on_status) impl->on_status(false);
        impl->connect();
    });
    return started;
}

}  // namespace kz::interactive
