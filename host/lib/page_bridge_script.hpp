#pragma once
// The script the host injects into the main window before the page's own scripts run. It gives
// the page `window.__kestrelHost`: listeners for host events (kept in the page, so an event that
// arrives with no listener simply goes nowhere) and window operations answered by the host.

#include <string_view>

namespace kz {

inline constexpr std::string_view kBridgeGlobal = "__kestrelHost";
inline constexpr std::string_view kBridgeHandler = "kestrel";

inline constexpr std::string_view kPageBridgeScript = R"JS((() => {
  'use strict';
  if (window.__kestrelHost) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrel;
  if (!channel) return;
  const listeners = new Map();
  let nextId = 1;
  const call = (op, args) =>
    channel.postMessage(JSON.stringify(Object.assign({ op }, args))).then((reply) => JSON.parse(reply));
  const host = {
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    dispatch(event, payload) {
      for (const entry of Array.from(listeners.values())) {
        if (entry.event !== event) continue;
        try {
          entry.handler({ event, payload });
        } catch (error) {
          console.error('[host] listener for ' + event + ' failed:', error);
        }
      }
    },
    findWindow: (label) => call('find', { label }).then((r) => r.exists === true),
    createWindow: (options) => call('create', { options }).then((r) => r.created === true),
    showWindow: (label) => call('show', { label }).then(() => undefined),
    focusWindow: (label) => call('focus', { label }).then(() => undefined),
  };
  Object.defineProperty(window, '__kestrelHost', { value: Object.freeze(host), enumerable: false });
})();)JS";

}  // namespace kz
