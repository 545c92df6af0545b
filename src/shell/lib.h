// The desktop program's shell: logging, start-up order, the threads that
// run the page's own commands and their dispatcher. Nothing here knows the
// window system; a Host (the Linux host, or another) supplies that.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth.h"
#include "responder.h"
#include "result.h"
#include "task_threads.h"
#include "worker_pool.h"

namespace tallyvane {

class PageStore;

// What a command may use of the running application.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to every page; callable from any thread. Events reach a
  // page in the order they were emitted, before the answer of the command
  // that emitted them.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  // The folder of the program's resources ("CHANGELOG.md").
  virtual Result<std::filesystem::path> resource_dir() const = 0;
};

// The page's own commands by name: get_changelog answered inline, the
// commands of the page's store one after the other on a thread of their
// own (so that writes land in the order the page made them), every other
// one a task started at once (none waits behind another). Each reads its
// arguments by their camelCase keys and answers its JSON value (the store's
// load: its lines, to_lines) or its error text.
class Dispatcher {
 public:
  Dispatcher(AppHandle& app, AuthStateManager& auth, TaskThreads& tasks, PageStore& store);

  // Takes the call and answers through `respond` (now or from a worker) when
  // `name` is one of the commands; otherwise answers false and leaves
  // `respond` uncalled.
  bool dispatch_command(const std::string& name, const nlohmann::json& args, Responder respond);

  // The text a caller gives for a name this dispatcher does not take.
  static std::string unknown_command_error(const std::string& name);

  // Waits until every store command taken so far has answered.
  void finish_store_commands();

 private:
  AppHandle& app_;
  AuthStateManager& auth_;
  TaskThreads& tasks_;
  PageStore& store_;
  WorkerPool store_thread_{1};  // last: its job uses the members above
};

// Installs the global logger: standard output, time, level, target and
// message; levels from SPDLOG_LEVEL as spdlog reads it, info where it sets
// none (absent, or an entry with an unknown level); no colour when NO_COLOR
// is set and not empty.
void setup_logging();

// A host: the window system that shows the page and runs the event loop.
class Host : public AppHandle {
 public:
  struct Exit {
    int code = 0;
    bool restart = false;
  };
  // Shows the window and runs the event loop until the program ends,
  // handing each call of an own command to `dispatch`; the window and its
  // page are gone when it returns.
  using CommandHandler =
      std::function<bool(const std::string& name, const nlohmann::json& args, Responder respond)>;
  virtual Result<Exit> run_event_loop(const CommandHandler& dispatch) = 0;
  // Brings the window to the front, as a later start of the program asks,
  // with that start's start-up notification id (empty when it had none).
  // Callable from any thread.
  virtual void present(const std::string& startup_id) = 0;
  // The database in which the web view kept the page's local storage: an
  // earlier version of the program kept the page's records there. None
  // when this host has no such place.
  virtual std::optional<std::filesystem::path> web_storage_file() const = 0;
};

using HostFactory = std::function<Result<std::unique_ptr<Host>>()>;
// Tells the user why this start ends without a window: `text`, and below it
// `detail`, what to do about it. Returns once the user has closed the
// message (at once where none can be shown).
using StartMessage = std::function<void(const std::string& text, const std::string& detail)>;
// Ends the process (or replaces it, for a restart); never returns.
using ProcessEnd = std::function<void(const Host::Exit&)>;

// Names the stand-in gateway of an automated run (--automation, driven by
// the end-to-end tests).
inline constexpr const char* AUTOMATION_GATEWAY_ENV = "TALLYVANE_AUTOMATION_GATEWAY";

// The sign-in settings of a run: the built-in HTTPS gateway. Only an
// automated run reads AUTOMATION_GATEWAY_ENV, and takes from it nothing but
// a loopback address "http://127.0.0.1:<port>": plain HTTP is acceptable
// there because the stand-in runs inside the test on this machine. Any
// other value is logged and ignored.
AuthSettings run_auth_settings(bool automation);

// Start-up in order: logging; the claim on the data folder's window (a
// start that finds the folder's window running brings it to the front and
// ends here, through `end`; one whose running window does not answer says
// so through `tell` and ends with status 1, never opening the host or the
// store); the host and its services, the sign-in state, the page's store,
// the dispatcher, then the event loop. When the loop ends the store's
// commands taken so far finish (a write held up by another process's lock
// is tried again for up to 30 s, and logged as lost when it fails all the
// same), and the process ends through `end` at once: other commands still
// running end with it, as their page is gone. Answers only a start-up or
// event-loop failure.
Result<void> run(const HostFactory& make_host, const StartMessage& tell, const ProcessEnd& end,
                 bool automation = false);

}  // namespace tallyvane
