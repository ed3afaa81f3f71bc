#pragma once
// A stream layer under the WebSocket stream that gathers the frames of a burst of messages into
// one socket write. At firehose rates a client gets hundreds of small messages per tick; one
// send() each costs far more (syscall, loopback packet, reader wake-up) than the bytes do.
//
// A writer calls hold() just before writing a message when more messages wait behind it:
// the next frame's bytes are then copied into a bounded buffer and that write completes at
// once. hold() covers one frame only, so any other write (the next frame of a long message, a
// pong or close frame the WebSocket stream sends on its own, the last message of a burst), or
// one that would pass the buffer's limit, sends everything buffered so far together with its
// own bytes before it completes. So
//   * the byte order on the wire is exactly the order the WebSocket stream wrote in (control
//     frames included: they go through this layer like any other frame),
//   * the WebSocket stream still has at most one write in flight, and a client that stops
//     reading still stalls the session's writes (its queue then overflows and it is dropped),
//   * memory per client is bounded by the limit plus one frame.
// When nothing is held the layer passes writes straight through without copying.
//
// A session may also write finished frames itself, past the WebSocket stream
// (async_write_frames): a burst of messages shared by every client then costs each client a
// header and a copy of the bytes per message, not a WebSocket write of its own. Those writes and
// the stream's own (its control frames: pong, ping, close) take turns: at most one write reaches
// the socket at a time, and one that comes while another is on its way starts when that one
// completes, in the order they came.

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/async_base.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace kz::net {

template <class NextLayer>
class WriteCoalescingStream {
  public:
    using executor_type = typename NextLayer::executor_type;

    template <class... Args>
    explicit WriteCoalescingStream(std::size_t limit, Args&&... args)
        : next_(std::forward<Args>(args)...), limit_(limit) {
        pending_.reserve(limit_);
    }

    executor_type get_executor() noexcept { return next_.get_executor(); }
    NextLayer& next_layer() noexcept { return next_; }
    const NextLayer& next_layer() const noexcept { return next_; }

    // Lets the next frame wait in the buffer: the caller has further writes ready behind it.
    void hold() noexcept { hold_ = true; }
    std::size_t buffered() const noexcept { return pending_.size(); }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        return next_.read_some(buffers);
    }
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& ec) {
        return next_.read_some(buffers, ec);
    }
    template <class MutableBuffers, class ReadHandler>
    auto async_read_some(const MutableBuffers& buffers, ReadHandler&& handler) {
        return next_.async_read_some(buffers, std::forward<ReadHandler>(handler));
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        boost::beast::error_code ec;
        auto n = write_some(buffers, ec);
        if (ec) BOOST_THROW_EXCEPTION(boost::system::system_error{ec});
        return n;
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::beast::error_code& ec) {
        hold_ = false;
        const auto n = append(buffers);
        boost::asio::write(next_, boost::asio::buffer(pending_), ec);
        pending_.clear();
        return ec ? 0 : n;
    }

    template <class ConstBuffers, class WriteHandler>
    auto async_write_some(const ConstBuffers& buffers, WriteHandler&& handler) {
        return boost::asio::async_initiate<WriteHandler,
                                           void(boost::beast::error_code, std::size_t)>(
            [this](auto&& h, const ConstBuffers& b) {
                using H = std::decay_t<decltype(h)>;
                when_free([this, b](H&& handler) { start_write(b, std::move(handler)); },
                          std::move(h));
            },
            handler, buffers);
    }

    // Writes bytes that are already whole WebSocket frames, after anything buffered and in
    // turn with the WebSocket stream's own writes; completes once all of them are sent.
    template <class ConstBuffers, class WriteHandler>
    auto async_write_frames(const ConstBuffers& buffers, WriteHandler&& handler) {
        return boost::asio::async_initiate<WriteHandler,
                                           void(boost::beast::error_code, std::size_t)>(
            [this](auto&& h, const ConstBuffers& b) {
                using H = std::decay_t<decltype(h)>;
                when_free(
                    [this, b](H&& handler) {
                        hold_ = false;
                        FlushOp<H>(std::move(handler), *this, append(b));
                    },
                    std::move(h));
            },
            handler, buffers);
    }

    // Sends what is buffered, then closes like the layer below (a WebSocket close frame
    // written just before must not be lost in the buffer).
    friend void teardown(boost::beast::role_type role, WriteCoalescingStream& s,
                         boost::beast::error_code& ec) {
        if (!s.pending_.empty()) {
            boost::asio::write(s.next_, boost::asio::buffer(s.pending_), ec);
            s.pending_.clear();
        }
        using boost::beast::websocket::teardown;
        teardown(role, s.next_, ec);
    }
    template <class TeardownHandler>
    friend void async_teardown(boost::beast::role_type role, WriteCoalescingStream& s,
                               TeardownHandler&& handler) {
        using boost::beast::websocket::async_teardown;
        if (s.pending_.empty()) {
            async_teardown(role, s.next_, std::forward<TeardownHandler>(handler));
            return;
        }
        boost::asio::async_write(
            s.next_, boost::asio::buffer(s.pending_),
            [&s, role, h = std::decay_t<TeardownHandler>(std::forward<TeardownHandler>(handler))](
                boost::beast::error_code, std::size_t) mutable {
                s.pending_.clear();
                async_teardown(role, s.next_, std::move(h));
            });
    }

  private:
    // Runs `start` with the handler now if no write is on its way to the socket, else when
    // the ones before it are done. A write that waits is kept with its handler (allocated:
    // only a control frame ever waits behind a burst, now and then).
    template <class Start, class Handler>
    void when_free(Start start, Handler&& handler) {
        using H = std::decay_t<Handler>;
        if (!busy_) {
            busy_ = true;
            start(std::forward<Handler>(handler));
            return;
        }
        auto kept = std::make_shared<H>(std::forward<Handler>(handler));
        waiting_.emplace_back(
            [start = std::move(start), kept]() mutable { start(std::move(*kept)); });
    }
    // A write reached the socket (or needed none): the next waiting one starts.
    void done() {
        busy_ = false;
        if (waiting_.empty()) return;
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        next();
    }

    template <class ConstBuffers, class H>
    void start_write(const ConstBuffers& b, H&& h) {
        if (pending_.empty() && !hold_) {
            PassOp<std::decay_t<H>, ConstBuffers>(std::move(h), *this, b);
            return;
        }
        const auto n = boost::asio::buffer_size(b);
        const bool held = std::exchange(hold_, false);
        if (held && pending_.size() + n <= limit_) {
            append(b);
            HeldOp<std::decay_t<H>>(std::move(h), *this, n);
            return;
        }
        append(b);
        FlushOp<std::decay_t<H>>(std::move(h), *this, n);
    }

    template <class ConstBuffers>
    std::size_t append(const ConstBuffers& buffers) {
        std::size_t n = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::const_buffer b(*it);
            pending_.append(static_cast<const char*>(b.data()), b.size());
            n += b.size();
        }
        return n;
    }

    // Completes a buffered write (never inline: the caller's handler may start the next one).
    template <class Handler>
    struct HeldOp : boost::beast::async_base<Handler, executor_type> {
        HeldOp(Handler&& h, WriteCoalescingStream& s, std::size_t n)
            : boost::beast::async_base<Handler, executor_type>(std::move(h), s.get_executor()) {
            s.done();
            this->complete(false, boost::beast::error_code{}, n);
        }
    };

    // A write passed straight through to the layer below.
    template <class Handler, class ConstBuffers>
    struct PassOp : boost::beast::async_base<Handler, executor_type> {
        WriteCoalescingStream& s;
        PassOp(Handler&& h, WriteCoalescingStream& stream, const ConstBuffers& b)
            : boost::beast::async_base<Handler, executor_type>(std::move(h), stream.get_executor()),
              s(stream) {
            s.next_.async_write_some(b, std::move(*this));
        }
        void operator()(boost::beast::error_code ec, std::size_t n) {
            s.done();
            this->complete_now(ec, n);
        }
    };

    // Sends everything buffered; reports only the caller's own bytes as written.
    template <class Handler>
    struct FlushOp : boost::beast::async_base<Handler, executor_type> {
        WriteCoalescingStream& s;
        std::size_t n;
        FlushOp(Handler&& h, WriteCoalescingStream& stream, std::size_t bytes)
            : boost::beast::async_base<Handler, executor_type>(std::move(h), stream.get_executor()),
              s(stream),
              n(bytes) {
            boost::asio::async_write(s.next_, boost::asio::buffer(s.pending_), std::move(*this));
        }
        void operator()(boost::beast::error_code ec, std::size_t) {
            s.pending_.clear();
            // A full chain now and then must not keep its size in every client's buffer.
            if (s.pending_.capacity() > 4 * s.limit_) {
                s.pending_.shrink_to_fit();
                s.pending_.reserve(s.limit_);
            }
            s.done();
            this->complete_now(ec, ec ? 0 : n);
        }
    };

    NextLayer next_;
    std::string pending_;
    std::size_t limit_;
    bool hold_ = false;
    bool busy_ = false;  // a write is on its way to the socket
    std::deque<std::function<void()>> waiting_;
};

}  // namespace kz::net
