/*
 * Connects the interactive service to an XTS broker. create loads the settings, builds a REST
 * session with the configured timeout and tries one login. gateway_factory then gives the desk a
 * gateway bound to that session and records it in Impl. start opens the order socket, whose events
 * and reconnects run on the desk through deliver, so gateway calls share the desk's lock. A
 * refused connection flags a fresh login before the next connect query is built, and the
 * destructor stops the socket.
 */
#include "service/xts_link.hpp"

#include <spdlog/spdlog.h>

#include <atomic>

#include "broker/xts_gateway.hpp"
#include "kz/xts/rest.hpp"
#include "kz/xts/socketio.hpp"

namespace kz::interactive {

using nlohmann::json;

struct XtsLink::Impl {
    std::shared_ptr<xts::Redactor> redactor = std::make_shared<xts::Redactor>();
    std::unique_ptr<xts::Session> session;
    xts::XtsApiSettings settings;
    broker::XtsGatewayOptions gateway_options;
    broker::XtsGateway* gateway = nullptr;  // the desk's current one; read under the desk lock
    std::unique_ptr<xts::SocketIoClient> socket;
    // Set by the state callback and consumed by refresh_query; exchange reads and clears it in one
    // step, so one refusal causes one extra login.
    std::atomic<bool> needs_login{false};
};

XtsLink::XtsLink() : impl_(std::make_unique<Impl>()) {}
XtsLink::~XtsLink() { stop(); }

std::unique_ptr<XtsLink> XtsLink::create(const IniConfig& config, const EnvFile& env,
                                         std::string& error) {
    auto loaded = xts::load_settings(config, env, xts::Api::Interactive);
    if (!loaded.settings) {
        error = loaded.error;
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it; plain new works here
    // because create is a member.
    std::unique_ptr<XtsLink> link(new XtsLink());
    auto& impl = *link->impl_;
    impl.settings = *loaded.settings;
    // Without the [xts] keys the gateway allows 5 parallel orders and 10 orders per second.
    impl.gateway_options.max_parallel =
        static_cast<std::size_t>(config.get_int("xts", "max_parallel_orders", 5));
    impl.gateway_options.orders_per_second =
        static_cast<int>(config.get_int("xts", "orders_per_second", 10));
    impl.session = std::make_unique<xts::Session>(
        xts::SessionOptions{.api = impl.settings,
                            .login_path = "/interactive/user/session",
                            .timeout = std::chrono::milliseconds(
                                config.get_int("xts", "request_timeout_ms", 10000))},
        impl.redactor);
    if (auto login = impl.session->login(); !login.ok()) {
        // Not fatal: every call logs in again first, and the broker may be back soon.
        spdlog::error("interactive broker login failed: {}", login.message);
    }
    return link;
}

GatewayFactory XtsLink::gateway_factory(const broker::InstrumentDirectory& instruments) {
    // The lambda holds this and a reference to instruments, so the link and the directory must
    // outlive every gateway it builds; each call overwrites the recorded gateway pointer.
    return [this, &instruments](broker::BrokerEvents& events) {
        auto gateway = std::make_unique<broker::XtsGateway>(*impl_->session, events, instruments,
                                                            impl_->gateway_options);
        impl_->gateway = gateway.get();
        return gateway;
    };
}

void XtsLink::start(TradingDesk& desk, Publisher publish) {
    auto& impl = *impl_;
    auto status = [publish](bool connected) {
        publish(
            json{{"event", "interactive_status"},
                 {"data",
                  {{"connected", connected}, {"status", connected ? "Connected" : "Disconnected"}}}}
                .dump());
    };
    xts::SocketIoOptions options{
        .root = impl.settings.root,
        .verify_tls = impl.settings.verify_tls,
        .path = "/interactive/socket.io/",
        .query = {},
        .reconnect_delay = std::chrono::milliseconds(2000),
        // Order events come only when something happens: silence is normal here.
        .silence_timeout = std::chrono::hours(24),
        .watch_silence = [] { return false; },
        .refresh_query =
            [this] {
                auto& i = *impl_;
                // Logs in when a refusal was flagged or no token is held yet. The login result is
                // ignored, and the query is built from whatever token then stands.
                if (i.needs_login.exchange(false) || i.session->token().empty())
                    (void)i.session->login();
                return "token=" + i.session->token() + "&userID=" + i.session->user_id() +
                       "&apiType=INTERACTIVE";
            },
    };
    impl.socket = std::make_unique<xts::SocketIoClient>(
        std::move(options),
        xts::SocketIoHandlers{.on_event =
                                  [this, &desk](const std::string& name, const json& data) {
                                      // Each socket event is applied under the desk's lock through
                                      // deliver, which also publishes what it changed; nothing
                                      // happens while no gateway has been built.
                                      desk.deliver([&](broker::OrderGateway&) {
                                          if (impl_->gateway)
                                              impl_->gateway->on_socket_event(name, data);
                                      });
                                  },
                              .on_state =
                                  [this, &desk, status](bool connected, const std::string& why) {
                                      if (connected) {
                                          spdlog::info("interactive broker socket connected");
                                          // Whatever happened while we were away is read whole.
                                          desk.deliver([&](broker::OrderGateway&) {
                                              if (impl_->gateway) impl_->gateway->refresh();
                                          });
                                      } else {
                                          spdlog::warn("interactive broker socket down: {}", why);
                                          // rfind at position 0 is a prefix test, so only a reason
                                          // that begins with "refused" marks the session for a new
                                          // login.
                                          if (why.rfind("refused", 0) == 0)
                                              impl_->needs_login = true;
                                      }
                                      status(connected);
                                  }},
        impl.redactor);
    impl.socket->start();
}

void XtsLink::stop() {
    // Works on a link whose socket was never started, because the destructor also calls it.
    if (impl_ && impl_->socket) impl_->socket->stop();
}

bool XtsLink::connected() const { return impl_->socket && impl_->socket->connected(); }

}  // namespace kz::interactive
