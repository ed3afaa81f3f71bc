#pragma once
// GTK3 + WebKitGTK 4.1 windows. No GTK or WebKit type appears in this header, so the rest of the
// host never includes a toolkit header.

#include <memory>

#include "platform.hpp"

namespace kz {

class AssetTable;

enum class Automation { Off, On };

struct GtkWindowSystemOptions {
    const AssetTable* assets = nullptr;
    // WebDriver sessions (WebKitWebDriver) may drive the windows. Tests only.
    Automation automation = Automation::Off;
    // Prints "first-paint" on standard output once the main window has painted its page.
    bool report_first_paint = false;
};

class GtkWindowSystem final : public WindowSystem {
  public:
    explicit GtkWindowSystem(GtkWindowSystemOptions options);
    ~GtkWindowSystem() override;
    GtkWindowSystem(const GtkWindowSystem&) = delete;
    GtkWindowSystem& operator=(const GtkWindowSystem&) = delete;

    Status build(const AppIdentity& identity, const WindowOptions& main_window) override;
    void show_main_window() override;
    void emit_to_main(std::string_view event, std::string json_payload) override;
    void run() override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kz
