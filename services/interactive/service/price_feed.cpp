#include "service/price_feed.hpp"

#include <spdlog/spdlog.h>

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
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    asio::steady_timer retry_timer{io};
    std::thread thread;
    std::shared_ptr<Session> session;  // io thread only
    bool stopping = false;             // io thread only

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool is_connected = false;
    std::uint64_t connections = 0;  // successful handshakes so far

    void connect();
    void schedule_retry();
    void session_ended(const Session* which, const std::string& why);
    void session_opened();
};

namespace {
bool is_ping(const std::string& text) {
    if (text.size() > 64) return false;
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return false;
    auto event = message.find("event");
    return event != message.end() && event->is_string() && *event == "ping";
}
}  // namespace

class PriceFeed::Session : public std::enable_shared_from_this<Session> {
  public:
    Session(Impl& feed) : feed_(feed), resolver_(feed.io), ws_(feed.io) {}

    void start() {
        resolver_.async_resolve(
            feed_.options.host, std::to_string(feed_.options.port),
            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                self->on_resolve(ec, std::move(r));
            });
    }
    void close() {
        closed_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

  private:
    void fail(beast::error_code ec, const char* what) {
        if (ended_) return;
        ended_ = true;
        feed_.session_ended(this, fmt::format("{}: {}", what, ec.message()));
    }
    void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
        if (ec || closed_) return fail(ec, "resolve");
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
        buffer_.consume(buffer_.size());
        // The stream pings its clients and expects a pong; everything else is market data.
        if (is_ping(text)) {
            send(R"({"event":"pong"})");
        } else if (feed_.on_message) {
            feed_.on_message(text);
        }
        do_read();
    }
    void send(std::string text) {
        outbox_.push_back(std::move(text));
        if (outbox_.size() == 1) do_write();
    }
    void do_write() {
        ws_.text(true);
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
    if (stopping) return;
    session = std::make_shared<Session>(*this);
    session->start();
}

void PriceFeed::Impl::schedule_retry() {
    if (stopping) return;
    retry_timer.expires_after(options.retry_interval);
    retry_timer.async_wait([this](beast::error_code ec) {
        if (!ec) connect();
    });
}

void PriceFeed::Impl::session_opened() {
    {
        std::lock_guard lock(mutex);
        is_connected = true;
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
    impl_->work.emplace(impl_->io.get_executor());
    asio::post(impl_->io, [impl = impl_.get()] { impl->connect(); });
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

void PriceFeed::stop() {
    if (!impl_->thread.joinable()) return;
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

bool PriceFeed::connected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->is_connected;
}

namespace {
// Asks the market data service to renew its own upstream feed. The paper market has
// nothing to renew and may not offer the endpoint; that is not an error here.
void ask_market_data_to_renew(const PriceFeedOptions& options) {
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        tcp::resolver resolver(io);
        stream.expires_after(std::chrono::seconds(2));
        stream.connect(resolver.resolve(options.host, std::to_string(options.port)));
        http::request<http::string_body> req{http::verb::post, "/force_reconnect", 11};
        req.set(http::field::host, fmt::format("{}:{}", options.host, options.port));
        req.set(http::field::content_type, "application/json");
        req.body() = "{}";
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        spdlog::info("market data service answered the renew request with HTTP {}",
                     res.result_int());
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    } catch (const std::exception& e) {
        spdlog::warn("could not ask the market data service to renew its feed: {}", e.what());
    }
}
}  // namespace

bool PriceFeed::renew(std::chrono::milliseconds timeout) {
    ask_market_data_to_renew(impl_->options);
    std::uint64_t before = 0;
    {
        std::lock_guard lock(impl_->mutex);
        before = impl_->connections;
    }
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->retry_timer.cancel();
        if (impl->session) impl->session->close();
        impl->session.reset();
        {
            std::lock_guard lock(impl->mutex);
            impl->is_connected = false;
        }
        if (impl->on_status) impl->on_status(false);
        impl->connect();
    });
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(
        lock, timeout, [&] { return impl_->connections > before && impl_->is_connected; });
}

}  // namespace kz::interactive
