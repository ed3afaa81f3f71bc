#include "websocket_session.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>

#include "client_frame.hpp"

namespace kz::net {

namespace websocket = beast::websocket;

namespace {
// Frame bytes gathered into one socket write while more messages are queued; large enough for
// a burst of small events, small enough to stay cheap per client.
constexpr std::size_t kCoalesceBytes = 64 * 1024;

const SharedText kPong = std::make_shared<const std::string>(R"({"event":"pong"})");

// The header of an unfragmented text frame from the server (unmasked); its length in bytes.
std::size_t text_frame_header(std::size_t payload, std::array<unsigned char, 10>& out) {
    out[0] = 0x81;  // FIN, text
    if (payload < 126) {
        out[1] = static_cast<unsigned char>(payload);
        return 2;
    }
    if (payload <= 0xFFFF) {
        out[1] = 126;
        out[2] = static_cast<unsigned char>(payload >> 8);
        out[3] = static_cast<unsigned char>(payload);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i)
        out[2 + i] =
            static_cast<unsigned char>(static_cast<std::uint64_t>(payload) >> (56 - 8 * i));
    return 10;
}
}  // namespace

WebsocketSession::WebsocketSession(beast::tcp_stream&& stream, std::shared_ptr<ChannelImpl> channel,
                                   std::uint64_t id)
    : ws_(kCoalesceBytes, std::move(stream)), channel_(std::move(channel)), id_(id) {}

WebsocketSession::~WebsocketSession() {
    channel_->leave(id_);
    if (!open_ || !channel_->handlers().on_close) return;
    // A destructor must not throw, whatever the application's handler does.
    try {
        channel_->handlers().on_close(id_);
    } catch (const std::exception& e) {
        spdlog::error("WebSocket client {}: close handler failed: {}", id_, e.what());
    } catch (...) {
        spdlog::error("WebSocket client {}: close handler failed", id_);
    }
}

std::optional<std::string> WebsocketSession::query_value(const std::string& name) const {
    auto it = query_.find(name);
    if (it == query_.end()) return std::nullopt;
    return it->second;
}

void WebsocketSession::run(beast::http::request<beast::http::string_body> request) {
    // The target was already parsed once to pick the channel; a malformed one never gets here.
    if (auto target = parse_target(
            request.method(), std::string_view(request.target().data(), request.target().size()))) {
        query_ = std::move(target->query);
    }
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(channel_->limits().max_ws_message_bytes);
    ws_.text(true);
    ws_.async_accept(request,
                     beast::bind_front_handler(&WebsocketSession::on_accept, shared_from_this()));
}

void WebsocketSession::on_accept(beast::error_code ec) {
    if (ec) return;
    open_ = true;
    channel_->join(shared_from_this());
    if (channel_->handlers().on_open) {
        try {
            channel_->handlers().on_open(shared_from_this());
        } catch (const std::exception& e) {
            spdlog::error("WebSocket client {}: open handler failed: {}", id_, e.what());
        } catch (...) {
            spdlog::error("WebSocket client {}: open handler failed", id_);
        }
    }
    do_read();
}

void WebsocketSession::do_read() {
    ws_.async_read(buffer_,
                   beast::bind_front_handler(&WebsocketSession::on_read, shared_from_this()));
}

void WebsocketSession::on_read(beast::error_code ec, std::size_t) {
    if (ec == websocket::error::closed) return;
    if (ec == websocket::error::message_too_big) {
        spdlog::warn("closing WebSocket client {}: message over the size limit", id_);
        return;
    }
    if (ec) return;
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    handle_frame(text, ws_.got_binary() ? FrameType::Binary : FrameType::Text);
    do_read();
}

void WebsocketSession::handle_frame(std::string_view text, FrameType type) {
    // Whatever a client sends, the read loop goes on: a frame that is not understood, or
    // that the application's handler fails on, costs that client one error event.
    const auto frame = classify_client_frame(text, type);
    switch (frame.kind) {
        case ClientFrameKind::Ping:
            enqueue(kPong);
            return;
        case ClientFrameKind::NotUnderstood:
            enqueue(std::make_shared<const std::string>(error_event(frame.reason)));
            return;
        case ClientFrameKind::Event:
            break;
    }
    if (!channel_->handlers().on_message) return;
    try {
        channel_->handlers().on_message(shared_from_this(), text);
    } catch (const std::exception& e) {
        spdlog::warn("WebSocket client {}: message not handled: {}", id_, e.what());
        enqueue(std::make_shared<const std::string>(error_event("message could not be handled")));
    } catch (...) {
        spdlog::warn("WebSocket client {}: message not handled", id_);
        enqueue(std::make_shared<const std::string>(error_event("message could not be handled")));
    }
}

void WebsocketSession::send(SharedText text) {
    boost::asio::post(ws_.get_executor(),
                      [self = shared_from_this(), text = std::move(text)]() mutable {
                          self->enqueue(std::move(text));
                      });
}

void WebsocketSession::send_batch(std::shared_ptr<const std::vector<SharedText>> batch) {
    boost::asio::post(ws_.get_executor(), [self = shared_from_this(), batch = std::move(batch)] {
        for (const auto& text : *batch) {
            if (self->dropped_) return;
            self->enqueue(text);
        }
    });
}

void WebsocketSession::enqueue(SharedText text) {
    if (dropped_ || !open_) return;
    if (queue_.size() >= channel_->limits().max_outbound_queue) {
        drop("outbound queue full");
        return;
    }
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) do_write();
}

void WebsocketSession::do_write() {
    // A client that sent its close frame gets no more messages, as the WebSocket stream
    // itself would refuse them.
    if (!ws_.is_open()) {
        queue_.clear();
        return;
    }
    // The messages waiting, up to a burst's worth of bytes (at least one), framed here and
    // sent in one write: each is one immutable buffer shared by every client, so a client's
    // cost per message is its frame header and a copy, not a WebSocket write of its own.
    std::size_t bytes = 0;
    in_flight_ = 0;
    while (in_flight_ < queue_.size() &&
           (in_flight_ == 0 || bytes + queue_[in_flight_]->size() <= kCoalesceBytes))
        bytes += queue_[in_flight_++]->size();
    if (headers_.size() < in_flight_) headers_.resize(in_flight_);
    frames_.clear();
    for (std::size_t i = 0; i < in_flight_; ++i) {
        const auto& text = *queue_[i];
        frames_.emplace_back(headers_[i].data(), text_frame_header(text.size(), headers_[i]));
        frames_.emplace_back(text.data(), text.size());
    }
    ws_.next_layer().async_write_frames(
        frames_, beast::bind_front_handler(&WebsocketSession::on_write, shared_from_this()));
}

void WebsocketSession::on_write(beast::error_code ec, std::size_t) {
    if (ec) {
        queue_.clear();
        return;
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(in_flight_));
    in_flight_ = 0;
    if (!queue_.empty() && !dropped_) do_write();
}

void WebsocketSession::drop(const char* why) {
    if (dropped_) return;
    dropped_ = true;
    channel_->note_dropped();
    channel_->leave(id_);
    spdlog::warn("dropping WebSocket client {}: {}", id_, why);
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

void WebsocketSession::close() {
    boost::asio::post(ws_.get_executor(), [self = shared_from_this()] {
        if (!self->open_ || self->dropped_) return;
        self->dropped_ = true;
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(self->ws_).socket();
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    });
}

void ChannelImpl::join(const std::shared_ptr<WebsocketSession>& session) {
    std::lock_guard lock(mutex_);
    sessions_[session->id()] = session;
}

void ChannelImpl::leave(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    sessions_.erase(id);
}

std::vector<std::shared_ptr<WebsocketSession>> ChannelImpl::snapshot() const {
    std::vector<std::shared_ptr<WebsocketSession>> out;
    std::lock_guard lock(mutex_);
    out.reserve(sessions_.size());
    for (const auto& [id, weak] : sessions_) {
        if (auto s = weak.lock()) out.push_back(std::move(s));
    }
    return out;
}

void ChannelImpl::broadcast(SharedText text) {
    for (auto& s : snapshot()) s->send(text);
}

void ChannelImpl::broadcast_batch(std::shared_ptr<const std::vector<SharedText>> batch) {
    if (batch->empty()) return;
    for (auto& s : snapshot()) s->send_batch(batch);
}

std::size_t ChannelImpl::client_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

void ChannelImpl::close_all() {
    for (auto& s : snapshot()) s->close();
}

}  // namespace kz::net
