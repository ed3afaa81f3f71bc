#pragma once
// What a WebSocket session makes of one frame a client sent, before any handler sees it.
// A browser tab, a script or a retry loop can send anything; only a JSON object whose
// "event" is text reaches the application, so no handler ever has to guess a type.

#include <string>
#include <string_view>

namespace kz::net {

enum class ClientFrameKind {
    Ping,           // {"event":"ping"}: answered with a pong by the session itself
    Event,          // a JSON object with a text "event": handed to on_message
    NotUnderstood,  // anything else: one error event back, the connection stays open
};

struct ClientFrame {
    ClientFrameKind kind = ClientFrameKind::NotUnderstood;
    std::string reason;  // why it was not understood
};

enum class FrameType { Text, Binary };

ClientFrame classify_client_frame(std::string_view payload, FrameType type);

// {"event":"error","data":{"message":...}} for a frame that was not understood.
std::string error_event(std::string_view message);

}  // namespace kz::net
