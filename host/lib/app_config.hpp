#pragma once
// Who the application is and how its main window starts.

#include "platform.hpp"

namespace kz {

inline const AppIdentity kAppIdentity{
    .identifier = "com.kestrel.zudadi",
    .product_name = "Kestrel Zudadi",
    .version = "1.0.0",
};

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kSchemeName = "kestrel";
// The host part matters: without it pages get the opaque origin "kestrel://" and a storage
// area of their own.
inline constexpr std::string_view kSchemeOrigin = "kestrel://localhost";

inline WindowOptions main_window_options() {
    return WindowOptions{
        .label = std::string(kMainLabel),
        .url = "/index.html",
        .title = "Kestrel Zudadi",
        .width = 1600,
        .height = 940,
        .min_width = 1280,
        .min_height = 720,
        .resizable = true,
        .centered = false,
    };
}

}  // namespace kz
