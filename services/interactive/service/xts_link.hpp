#pragma once
// The interactive service's link to a real XTS broker: the REST session, the gateway the
// trading desk uses, and the order socket whose events reach the desk.

#include <memory>
#include <string>

#include "broker/market_view.hpp"
#include "kz/config.hpp"
#include "service/trading_desk.hpp"

namespace kz::interactive {

class XtsLink {
  public:
    // nullptr with `error` set when the settings are incomplete (the error names no secret).
    static std::unique_ptr<XtsLink> create(const IniConfig& config, const EnvFile& env,
                                           std::string& error);
    ~XtsLink();
    XtsLink(const XtsLink&) = delete;
    XtsLink& operator=(const XtsLink&) = delete;

    GatewayFactory gateway_factory(const broker::InstrumentDirectory& instruments);
    // Opens the order socket; its events go through the desk, status changes to `publish`.
    void start(TradingDesk& desk, Publisher publish);
    void stop();
    [[nodiscard]] bool connected() const;

  private:
    XtsLink();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kz::interactive
