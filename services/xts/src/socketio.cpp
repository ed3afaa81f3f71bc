/*
 * Keeps a socket.io (Engine.IO 3) connection to the XTS feed over WebSocket, plain or TLS, on one
 * background thread, and hands each event to the owner's handlers. Impl does its work on its own
 * io_context: connect resolves, connects, runs the TLS and WebSocket handshakes and waits for the
 * socket.io "40" open, then reads packet after packet while ping and silence timers watch the
 * link. Each failure goes through dropped, which bumps the generation so handlers of the old
 * stream give up, and schedules a reconnect while the client runs. start and stop own the thread.
 */
#include "kz/xts/socketio.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <thread>
#include <variant>

namespace kz::xts {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Full parse of an event packet "42[name, data]", with or without a namespace; missing data gives
// null. A string payload that is itself JSON is parsed once more, so 42["x","{\"a\":1}"] gives
// name x and data {"a":1}.
std::optional<SocketIoEvent> parse_event_packet(std::string_view packet) {
    if (packet.size() < 3 || packet.substr(0, 2) != "42") return std::nullopt;
    packet.remove_prefix(2);
    // A namespace ("/name,") may sit between the type and the array.
    if (!packet.empty() && packet.front() == '/') {
        const auto comma = packet.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        packet.remove_prefix(comma + 1);
    }
    // Parsed without exceptions; anything that is not an array beginning with a string name is
    // rejected.
    auto array = json::parse(packet, nullptr, false);
    if (!array.is_array() || array.empty() || !array[0].is_string()) return std::nullopt;
    SocketIoEvent out{array[0].get<std::string>(), array.size() > 1 ? array[1] : json()};
    // XTS sends most payloads as JSON text inside the event.
    if (out.data.is_string()) {
        // A string payload that is not valid JSON is kept as the plain string.
        auto inner = json::parse(out.data.get<std::string>(), nullptr, false);
        if (!inner.is_discarded()) out.data = std::move(inner);
    }
    return out;
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
void trim(std::string_view& s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
}
}  // namespace

// Fast path for the usual shape 42["name","escaped JSON text"]: it finds both string literals by
// hand and unescapes the second into scratch without building a JSON tree. Any other shape gives
// nullopt so the caller can fall back to parse_event_packet. The name is a view into packet and is
// valid only while packet is.
std::optional<SocketIoEventText> split_event_packet(std::string_view packet, std::string& scratch) {
    if (packet.size() < 3 || packet.substr(0, 2) != "42") return std::nullopt;
    packet.remove_prefix(2);
    if (!packet.empty() && packet.front() == '/') {
        const auto comma = packet.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        packet.remove_prefix(comma + 1);
    }
    trim(packet);
    // After trimming, the array must fill the rest of the packet, with '[' first and ']' last.
    if (packet.size() < 2 || packet.front() != '[' || packet.back() != ']') return std::nullopt;
    packet = packet.substr(1, packet.size() - 2);
    trim(packet);
    if (packet.empty() || packet.front() != '"') return std::nullopt;
    // A name containing a backslash is left to the full parser, so the name can be a plain view
    // with nothing to unescape.
    const auto name_end = packet.find_first_of("\"\\", 1);
    if (name_end == std::string_view::npos || packet[name_end] != '"') return std::nullopt;
    SocketIoEventText out{.name = packet.substr(1, name_end - 1), .data = {}};
    packet.remove_prefix(name_end + 1);
    trim(packet);
    if (packet.empty() || packet.front() != ',') return std::nullopt;
    packet.remove_prefix(1);
    trim(packet);
    // The payload must be a string literal that ends at the closing bracket. An object or number
    // payload fails here, and a further element fails in the loop below on its unescaped quote.
    if (packet.size() < 2 || packet.front() != '"' || packet.back() != '"') return std::nullopt;
    packet = packet.substr(1, packet.size() - 2);
    // The payload is one JSON string literal: its escapes undone, it is the record's own text.
    // Only the short escapes are decoded here; anything else goes the long way.
    scratch.clear();
    scratch.reserve(packet.size());
    for (std::size_t i = 0; i < packet.size();) {
        // Plain runs are copied whole; only an escape is looked at char by char.
        std::size_t run = i;
        // Stops at a backslash, a quote or a control character; an unescaped quote or control
        // character is not valid inside a literal, so both are rejected just below.
        while (run < packet.size() && packet[run] != '\\' && packet[run] != '"' &&
               static_cast<unsigned char>(packet[run]) >= 0x20)
            ++run;
        scratch.append(packet.data() + i, run - i);
        i = run;
        if (i == packet.size()) break;
        // A lone backslash at the very end is rejected too.
        if (packet[i] != '\\' || i + 1 == packet.size()) return std::nullopt;
        switch (packet[i + 1]) {
            case '"':
            case '\\':
            case '/':
                scratch.push_back(packet[i + 1]);
                break;
            case 'b':
                scratch.push_back('\b');
                break;
            case 'f':
                scratch.push_back('\f');
                break;
            case 'n':
                scratch.push_back('\n');
                break;
            case 'r':
                scratch.push_back('\r');
                break;
            case 't':
                scratch.push_back('\t');
                break;
            default:
                return std::nullopt;
        }
        i += 2;
    }
    // The unescaped text becomes the data, so the literal {\"a\":1} gives {"a":1}.
    out.data = scratch;
    return out;
}

// Builds an outgoing event, the inverse of parse_event_packet: name x with data {"a":1} gives
// 42["x",{"a":1}].
std::string event_packet(const std::string& name, const json& data) {
    return "42" + json::array({name, data}).dump();
}

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Holds all connection state. Every async handler captures a shared_ptr to it, so it outlives its
// pending operations, and after start its non-atomic members are used from the io thread, where
// every call into it is posted or run as a handler.
struct SocketIoClient::Impl : std::enable_shared_from_this<Impl> {
    SocketIoOptions options;
    SocketIoHandlers handlers;
    std::shared_ptr<Redactor> redactor;
    net::io_context io;
    // Keeps io.run() from returning while nothing is pending, such as between a drop and the
    // reconnect timer; stop resets it, which also tells dropped not to reconnect.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    ssl::context tls{ssl::context::tls_client};
    // Holds no stream between a drop and the next connect; the stream type is chosen on each
    // connect by the URL's scheme.
    std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
    // Four independent timers: the delay before a reconnect, the client ping, the silence watch
    // and the deadline for the socket.io open.
    net::steady_timer reconnect_timer{io};
    net::steady_timer ping_timer{io};
    net::steady_timer watch_timer{io};
    net::steady_timer handshake_timer{io};
    beast::flat_buffer buffer;
    std::string scratch;  // an event's unescaped payload, reused from packet to packet
    // Default until the server's open packet gives its own value.
    std::chrono::milliseconds ping_interval{25000};
    Clock::time_point last_heard = Clock::now();
    // Only one async_write may be in flight on a WebSocket stream; this flag holds others back.
    bool writing = false;
    std::uint64_t generation = 0;  // bumps on every (re)connect; stale handlers give up
    std::atomic<bool> is_connected{false};
    std::atomic<std::uint64_t> connect_count{0};
    std::thread thread;

    // Calls f with the current stream, whichever type it is, and does nothing when there is none.
    template <typename F>
    void with_ws(F&& f) {
        std::visit(
            [&](auto& p) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) f(*p);
            },
            ws);
    }

    // Rebuilt on every connect, so a refresh_query callback can supply a fresh query after the old
    // one was refused. EIO=3 and transport=websocket ask for Engine.IO 3 directly over WebSocket.
    std::string target() {
        std::string query = options.refresh_query ? options.refresh_query() : options.query;
        return options.root.base_path + options.path + "?" + query + "&EIO=3&transport=websocket";
    }

    // Destroys the old stream and bumps the generation before anything else, so handlers still
    // queued for it return without touching it.
    void connect() {
        ++generation;
        ws = std::monostate{};
        buffer.clear();
        handshake_timer.cancel();
        tcp::resolver::results_type endpoints;
        std::string path;
        try {
            tcp::resolver resolver(io);
            // Resolution runs synchronously on the io thread; a failure here or in stream setup
            // goes through dropped, which schedules the next attempt.
            endpoints = resolver.resolve(options.root.host, options.root.port);
            path = target();
            if (options.root.tls) {
                auto s = std::make_unique<TlsWs>(io, tls);
                if (!SSL_set_tlsext_host_name(s->next_layer().native_handle(),
                                              options.root.host.c_str()))
                    throw std::runtime_error("TLS server name not accepted");
                if (options.verify_tls)
                    s->next_layer().set_verify_callback(
                        ssl::host_name_verification(options.root.host));
                ws = std::move(s);
            } else {
                ws = std::make_unique<PlainWs>(io);
            }
        } catch (const std::exception& e) {
            ws = std::monostate{};
            dropped(redactor->scrub(std::string("connect failed: ") + e.what()));
            return;
        }
        const auto gen = generation;
        with_ws([&](auto& s) { do_connect(s, endpoints, std::move(path), gen); });
    }

    // The steps of a connect, each under its own deadline. A stale step (the generation
    // moved on) leaves everything alone: the stream it refers to may already be gone.
    template <typename Ws>
    void do_connect(Ws& s, const tcp::resolver::results_type& endpoints, std::string path,
                    std::uint64_t gen) {
        // The deadline sits on the TCP stream, so a connect slower than connect_timeout completes
        // with Beast's timeout error.
        auto& lowest = beast::get_lowest_layer(s);
        lowest.expires_after(options.connect_timeout);
        lowest.async_connect(
            endpoints, [self = shared_from_this(), &s, gen, path = std::move(path)](
                           beast::error_code ec, const tcp::endpoint&) mutable {
                if (gen != self->generation) return;
                if (ec) return self->connect_failed("TCP connect", ec);
                // One deadline for everything between the TCP connect and the "40": the TLS and
                // WebSocket handshakes time out on the stream, the socket.io open on a timer.
                self->arm_handshake_deadline(gen);
                beast::get_lowest_layer(s).expires_after(self->options.handshake_timeout);
                self->do_upgrade(s, std::move(path), gen);
            });
    }

    template <typename Ws>
    void do_upgrade(Ws& s, std::string path, std::uint64_t gen) {
        auto upgrade = [self = shared_from_this(), &s, gen, path = std::move(path)]() mutable {
            const auto host = self->options.root.host + ":" + self->options.root.port;
            // The Host header includes the port, as the REST client's does.
            s.async_handshake(host, path, [self, &s, gen](beast::error_code ec) {
                if (gen != self->generation) return;
                if (ec) return self->connect_failed("upgrade", ec);
                // Once the upgrade is done, reads have no stream deadline; the pings and the
                // silence watch decide whether the link is alive.
                beast::get_lowest_layer(s).expires_never();
                self->on_upgraded();
            });
        };
        // A TLS stream runs its TLS handshake before the WebSocket upgrade, and a plain stream
        // upgrades at once.
        if constexpr (std::is_same_v<Ws, TlsWs>) {
            s.next_layer().async_handshake(
                ssl::stream_base::client,
                [self = shared_from_this(), gen,
                 upgrade = std::move(upgrade)](beast::error_code ec) mutable {
                    if (gen != self->generation) return;
                    if (ec) return self->connect_failed("TLS handshake", ec);
                    upgrade();
                });
        } else {
            upgrade();
        }
    }

    // Covers the wait for "40" after the upgrade, which no stream deadline covers; it is cancelled
    // when "40" arrives, on a drop or on the next connect.
    void arm_handshake_deadline(std::uint64_t gen) {
        handshake_timer.expires_after(options.handshake_timeout);
        handshake_timer.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
            // A fire after the session is already connected is also ignored.
            if (ec || gen != self->generation || self->is_connected) return;
            self->close_now();
            self->dropped(fmt::format("connect failed: no socket.io open within {} ms",
                                      self->options.handshake_timeout.count()));
        });
    }

    // Closes the socket so any other pending operation ends, then reports and reschedules through
    // dropped; a Beast timeout is reported as "timed out" instead of the error's own text.
    void connect_failed(const char* step, beast::error_code ec) {
        close_now();
        const bool timed_out = ec == beast::error::timeout;
        dropped(redactor->scrub(
            fmt::format("connect failed: {} {}", step, timed_out ? "timed out" : ec.message())));
    }

    // All writes go out as text frames. writing is cleared because a write on the old stream may
    // have been cut off before its handler could reset it.
    void on_upgraded() {
        with_ws([](auto& s) { s.text(true); });
        last_heard = Clock::now();
        writing = false;
        do_read();
        arm_ping();
    }

    // The one place a connection ends: it clears the stream, bumps the generation, stops the ping
    // and open timers, tells the owner and, unless stopping, schedules a reconnect after
    // reconnect_delay. The owner hears of a drop only if the link had been connected or the reason
    // starts with "connect failed", so each failed attempt is reported while other drops before
    // "40" stay quiet.
    void dropped(const std::string& why) {
        const bool was = is_connected.exchange(false);
        ws = std::monostate{};
        ++generation;
        ping_timer.cancel();
        handshake_timer.cancel();
        if (handlers.on_state && (was || why.rfind("connect failed", 0) == 0))
            handlers.on_state(false, why);
        if (!work) return;  // stopping
        reconnect_timer.expires_after(options.reconnect_delay);
        // work is checked again when the timer fires, since stop may have run while it waited.
        reconnect_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec && self->work) self->connect();
        });
    }

    // Reads one whole WebSocket message into buffer; any error, including a closed socket, ends
    // the connection through dropped.
    void do_read() {
        const auto gen = generation;
        with_ws([&](auto& s) {
            s.async_read(buffer,
                         [self = shared_from_this(), gen](beast::error_code ec, std::size_t) {
                             if (gen != self->generation) return;
                             if (ec) return self->dropped(ec.message());
                             self->on_packet();
                         });
        });
    }

    void on_packet() {
        // Read in place: a busy feed sends tens of thousands of packets a second.
        const auto data = buffer.cdata();
        const std::string_view packet(static_cast<const char*>(data.data()), data.size());
        last_heard = Clock::now();
        const bool keep_reading = handle_packet(packet);
        // Consumed only after handling, since packet points into buffer.
        buffer.consume(buffer.size());
        // No further read once the packet ended the connection, because the stream is gone by
        // then.
        if (keep_reading) do_read();
    }

    // False once the connection was given up.
    bool handle_packet(std::string_view packet) {
        // Empty messages are ignored.
        if (packet.empty()) return true;
        switch (packet[0]) {
            case '0': {  // open: learn the ping interval
                // Engine.IO open, such as 0{"pingInterval":25000,...}. The interval is floored at
                // 1000 ms, so 200 becomes 1000, and a missing or non-integer value keeps the
                // current one.
                auto open = json::parse(packet.substr(1), nullptr, false);
                if (open.is_object() && open.contains("pingInterval") &&
                    open["pingInterval"].is_number_integer())
                    ping_interval = std::chrono::milliseconds(
                        std::max<long long>(1000, open["pingInterval"].get<long long>()));
                return true;
            }
            case '2':  // a server ping (protocol 4 style): answer it
                send("3");
                return true;
            case '4':
                // "40" is the socket.io namespace open; only from here does the client count as
                // connected, and the open deadline is cancelled.
                if (packet.starts_with("40")) {
                    handshake_timer.cancel();
                    is_connected = true;
                    ++connect_count;
                    if (handlers.on_state) handlers.on_state(true, "connected");
                } else if (packet.starts_with("44")) {
                    // Refused, typically an expired token: the owner logs in again.
                    if (handlers.on_state)
                        handlers.on_state(
                            false, "refused: " + redactor->scrub(std::string(packet.substr(2))));
                    // Cleared before dropped so that dropped does not report this refusal a second
                    // time.
                    is_connected = false;
                    dropped("refused");
                    return false;
                } else if (packet.starts_with("41")) {
                    dropped("the server closed the session");
                    return false;
                } else {
                    deliver(packet);
                }
                return true;
            case '1':
                dropped("the server closed the connection");
                return false;
            // Other packets, such as the server's "3" answer to our pings, need nothing beyond the
            // last_heard update in on_packet.
            default:
                return true;
        }
    }

    // Routes an event to whichever handler the owner set. on_event_text gets the fast split or,
    // when that fails, the fully parsed data dumped back to text; on_event gets the parsed JSON. A
    // packet neither parser accepts is dropped without notice, and an exception from a handler is
    // logged with the event name instead of ending the read loop.
    void deliver(std::string_view packet) {
        std::optional<SocketIoEvent> parsed;
        std::string_view name;
        try {
            if (handlers.on_event_text) {
                if (auto event = split_event_packet(packet, scratch)) {
                    name = event->name;
                    handlers.on_event_text(event->name, event->data);
                } else if ((parsed = parse_event_packet(packet))) {
                    name = parsed->name;
                    handlers.on_event_text(parsed->name, parsed->data.dump());
                }
            } else if ((parsed = parse_event_packet(packet))) {
                name = parsed->name;
                handlers.on_event(parsed->name, parsed->data);
            }
        } catch (const std::exception& e) {
            spdlog::error("socket event {} not handled: {}", name, redactor->scrub(e.what()));
        }
    }

    void send(std::string text) {
        if (writing) return;  // a ping that overlaps another is simply skipped
        writing = true;
        // The text lives in a shared_ptr that the handler holds, so its buffer stays valid until
        // the write completes.
        auto shared = std::make_shared<std::string>(std::move(text));
        const auto gen = generation;
        with_ws([&](auto& s) {
            s.async_write(net::buffer(*shared), [self = shared_from_this(), shared, gen](
                                                    beast::error_code ec, std::size_t) {
                // A stale write leaves writing alone; on_upgraded clears it for the new stream.
                if (gen != self->generation) return;
                self->writing = false;
                if (ec) self->dropped(ec.message());
            });
        });
    }

    // Sends an Engine.IO "2" ping every ping_interval and rearms itself. The chain ends on cancel
    // or a new generation, and on_upgraded starts the next one.
    void arm_ping() {
        const auto gen = generation;
        ping_timer.expires_after(ping_interval);
        ping_timer.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
            if (ec || gen != self->generation) return;
            self->send("2");
            self->arm_ping();
        });
    }

    // Checks ten times per silence_timeout, and at least every 50 ms: 30000 ms gives a check every
    // 3000 ms, 300 ms one every 50 ms. A connected link silent for longer than silence_timeout is
    // closed and redialled if watch_silence() agrees. It keeps rearming across reconnects until
    // stop cancels it.
    void arm_watch() {
        watch_timer.expires_after(std::chrono::milliseconds(
            std::max<long long>(50, options.silence_timeout.count() / 10)));
        watch_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            if (self->is_connected &&
                Clock::now() - self->last_heard > self->options.silence_timeout &&
                self->options.watch_silence()) {
                spdlog::warn("XTS socket silent for {} s; reconnecting",
                             self->options.silence_timeout.count() / 1000.0);
                self->close_now();
                self->dropped("silent feed");
            }
            self->arm_watch();
        });
    }

    // Shuts down and closes the TCP socket under every layer, so pending reads and writes finish
    // with an error; the stream object stays until dropped or connect replaces it.
    void close_now() {
        with_ws([](auto& s) {
            beast::error_code ignored;
            beast::get_lowest_layer(s).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(s).socket().close(ignored);
        });
    }
};

SocketIoClient::SocketIoClient(SocketIoOptions options, SocketIoHandlers handlers,
                               std::shared_ptr<Redactor> redactor)
    : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    impl_->handlers = std::move(handlers);
    impl_->redactor = std::move(redactor);
    // The verification settings go on the one TLS context that every connect uses.
    if (impl_->options.verify_tls) {
        impl_->tls.set_default_verify_paths();
        impl_->tls.set_verify_mode(ssl::verify_peer);
    }
}

SocketIoClient::~SocketIoClient() { stop(); }

void SocketIoClient::start() {
    // A second start while the thread is running does nothing.
    if (impl_->thread.joinable()) return;
    impl_->work.emplace(impl_->io.get_executor());
    // The first connect and the silence watch are posted, so they run on the io thread like
    // everything else.
    net::post(impl_->io, [impl = impl_] {
        impl->connect();
        impl->arm_watch();
    });
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

void SocketIoClient::stop() {
    if (!impl_->thread.joinable()) return;
    // Teardown is posted so it runs on the io thread between handlers, not alongside one.
    net::post(impl_->io, [impl = impl_] {
        // work is reset first, so a dropped that runs during teardown skips the reconnect.
        impl->work.reset();
        impl->reconnect_timer.cancel();
        impl->ping_timer.cancel();
        impl->watch_timer.cancel();
        impl->close_now();
        impl->io.stop();
    });
    impl_->thread.join();
    impl_->is_connected = false;
    // Every handler still queued holds the Impl, and the Impl holds the queue: left there they
    // would keep each other (and the TLS context with its certificates) alive for good. With the
    // socket closed and the timers cancelled each one finishes at once, seeing its operation
    // aborted; the bound only guards against an operation that never completes.
    impl_->io.restart();
    impl_->io.run_for(std::chrono::milliseconds(500));
}

// Both are atomic reads and may be called from any thread.
bool SocketIoClient::connected() const { return impl_->is_connected; }
std::uint64_t SocketIoClient::connects() const { return impl_->connect_count; }

}  // namespace kz::xts
