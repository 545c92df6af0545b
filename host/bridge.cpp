/*
 * Provides the script injected into the page and the functions that build and read the JSON texts
 * crossing the message handler. parse_bridge_call reads the page's message on the host side.
 * bridge_reply writes the answer, which the script turns into a resolved value or a thrown error.
 * event_script builds a call to the page's __TALLYVANE_EMIT__, which hands an event to the
 * listeners registered through listen.
 */
#include "bridge.h"

namespace tallyvane {
namespace {

// Texts that are not valid UTF-8 still cross, with U+FFFD in place.
constexpr auto REPLACE_INVALID = nlohmann::json::error_handler_t::replace;

}  // namespace

std::string_view bridge_script() {
  // Checking __TALLYVANE_HOST__ first makes a second injection do nothing. The listener set is
  // copied before dispatch, so a handler that unsubscribes while running does not disturb the
  // loop. A handler that throws is logged, and the remaining handlers still run.
  return R"JS((() => {
  if (window.__TALLYVANE_HOST__) return;
  const port = window.webkit.messageHandlers.tallyvane;
  const listeners = new Map();
  const invoke = (command, args) =>
    port.postMessage(JSON.stringify({ command, args: args ?? {} })).then((text) => {
      const reply = JSON.parse(text);
      if ('error' in reply) throw reply.error;
      return reply.value;
    });
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (e) => handler(e);
    listeners.get(event).add(entry);
    return () => { listeners.get(event)?.delete(entry); };
  };
  const emit = (event, payload) => {
    for (const entry of [...(listeners.get(event) ?? [])]) {
      try { entry({ event, payload }); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, '__TALLYVANE_HOST__', {
    value: Object.freeze({ invoke, listen }),
  });
  Object.defineProperty(window, '__TALLYVANE_EMIT__', { value: emit });
})();
)JS";
}

Result<BridgeCall> parse_bridge_call(std::string_view text) {
  // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return fail("malformed bridge message");
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return fail("bridge message without a command");
  const auto args = message.find("args");
  // A missing or null args becomes an empty object. Any other JSON value is passed through as the
  // page sent it.
  return BridgeCall{command->get<std::string>(),
                    args == message.end() || args->is_null() ? nlohmann::json::object() : *args};
}

std::string bridge_reply(const Result<std::string>& answer) {
  // The error goes through the json library, so quotes and control characters are escaped. Invalid
  // UTF-8 is replaced instead of making the dump fail.
  if (!answer) return nlohmann::json{{"error", answer.error()}}.dump(-1, ' ', false, REPLACE_INVALID);
  // The answer is JSON already; embed it without parsing it again.
  return "{\"value\":" + *answer + "}";
}

std::string event_script(const std::string& event, const std::string& payload_json) {
  // The event name is JSON-encoded into a string literal, while the payload must already be JSON
  // text. The && check skips the call if the bridge script has not defined the emitter.
  return "window.__TALLYVANE_EMIT__ && window.__TALLYVANE_EMIT__(" +
         nlohmann::json(event).dump(-1, ' ', false, REPLACE_INVALID) +
         ", " + payload_json + ");";
}

}  // namespace tallyvane
