#include "client_frame.hpp"

#include <nlohmann/json.hpp>

namespace kz::net {

ClientFrame classify_client_frame(std::string_view payload, FrameType type) {
    if (type == FrameType::Binary)
        return {ClientFrameKind::NotUnderstood, "binary frames are not accepted"};
    // Parsing never throws here; nesting depth is bounded by the frame size limit and the
    // parser keeps its own stack, so a deeply nested frame costs memory, not the process.
    const auto message = nlohmann::json::parse(payload, nullptr, false);
    if (message.is_discarded())
        return {ClientFrameKind::NotUnderstood, "message is not valid JSON"};
    if (!message.is_object())
        return {ClientFrameKind::NotUnderstood, "message must be a JSON object"};
    const auto event = message.find("event");
    if (event == message.end() || !event->is_string()) {
        return {ClientFrameKind::NotUnderstood, "message needs an \"event\" given as text"};
    }
    if (event->get_ref<const std::string&>() == "ping") return {ClientFrameKind::Ping, {}};
    return {ClientFrameKind::Event, {}};
}

std::string error_event(std::string_view message) {
    return nlohmann::json{{"event", "error"}, {"data", {{"message", message}}}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kz::net
