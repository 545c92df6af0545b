// The page's side of the bridge and the texts that cross it. The page
// posts {"command", "args"} as JSON text; the host replies with
// {"value": ...} or {"error": "..."} as JSON text, which the script turns
// into a resolved or rejected promise.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace tallyvane {

// The script message handler the page posts to.
inline constexpr const char* BRIDGE_HANDLER = "tallyvane";

// The page's load of its store is no call through the message handler: its
// answer may be many megabytes, and a string that size takes seconds to
// cross the handler. The page fetches it over the app scheme, at this path,
// as UTF-8 lines that it reads while they arrive.
inline constexpr std::string_view STORE_LOAD_COMMAND = "load_page_store";
inline constexpr std::string_view STORE_LOAD_PATH = "/__host/load_page_store";

// Injected at document start into the top frame: window.__TALLYVANE_HOST__.
std::string_view bridge_script();

struct BridgeCall {
  std::string command;
  nlohmann::json args;  // an object; {} when the page sent none
};

Result<BridgeCall> parse_bridge_call(std::string_view text);

// The reply text for a command's answer (its JSON text) or its error text.
std::string bridge_reply(const Result<std::string>& answer);

// The script that hands one event to the page's listeners.
std::string event_script(const std::string& event, const std::string& payload_json);

}  // namespace tallyvane
