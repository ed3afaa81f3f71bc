#pragma once
// Stream frames a careless or hostile client might send: wrong types, missing fields,
// numbers out of range, deep nesting, binary. Each must cost that client one error event
// and leave its connection usable.

#include <string>
#include <vector>

namespace kz::testing {

struct HostileFrame {
    const char* what;
    std::string payload;
    bool binary = false;
};

inline std::vector<HostileFrame> hostile_frames() {
    return {
        {"event as a list", R"({"event":["ping"]})"},
        {"event as a number", R"({"event":42})"},
        {"event as an object", R"({"event":{"ping":true}})"},
        {"event missing", R"({"data":{"n":1}})"},
        {"a list, not an object", R"([{"event":"ping"}])"},
        {"bare text", R"("ping")"},
        {"not JSON", "ping me"},
        {"empty frame", ""},
        {"number out of range", R"({"event":"x","data":1e999})"},
        {"deep nesting", std::string(30000, '[') + std::string(30000, ']')},
        {"unclosed deep nesting", std::string(60000, '{')},
        {"binary frame", std::string("\x00\xff\x01", 3), true},
    };
}

}  // namespace kz::testing
