#include "lib.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <regex>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "auth.h"
#include "auth_commands.h"
#include "changelog.h"
#include "commands.h"
#include "folder_walk.h"
#include "page_store.h"
#include "path_text.h"
#include "single_instance.h"
#include "types.h"
#include "user_dirs.h"

namespace tallyvane {
namespace {

using Json = nlohmann::json;

// What one command call may use besides its arguments.
struct CommandContext {
  AppHandle& app;
  AuthStateManager& auth;
};

// Reads the arguments of one call by their keys; a missing key or a value
// of another type fails the call before the command runs.
class Arguments {
 public:
  Arguments(const std::string& command, const Json& args) : command_(command), args_(args) {}

  Result<std::string> text(const char* key) const {
    const Json* value = find(key);
    if (!value) return missing(key);
    if (!value->is_string()) return wrong_type(key, *value, "a string");
    return value->get<std::string>();
  }

  // Absent when the key is missing or null.
  Result<std::optional<std::string>> optional_text(const char* key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return wrong_type(key, *value, "a string");
    return std::optional<std::string>(value->get<std::string>());
  }

  Result<std::vector<std::string>> text_list(const char* key) const {
    const Json* value = find(key);
    if (!value) return missing(key);
    if (!value->is_array()) return wrong_type(key, *value, "a sequence");
    std::vector<std::string> texts;
    for (const auto& item : *value) {
      if (!item.is_string()) return wrong_type(key, item, "a string");
      texts.push_back(item.get<std::string>());
    }
    return texts;
  }

  // A path the page sends is a text that the host or an analysis gave it
  // (path_text): the path it names, or the text as written where it names
  // none (the command then finds no such file or folder).
  Result<std::string> path(const char* key) const { return named_path(TRY(text(key))); }

  Result<std::vector<std::string>> path_list(const char* key) const {
    std::vector<std::string> paths = TRY(text_list(key));
    std::transform(paths.begin(), paths.end(), paths.begin(), named_path);
    return paths;
  }

 private:
  static std::string named_path(const std::string& text) { return path_of_text(text).value_or(text); }

  const Json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    const auto found = args_.find(key);
    return found == args_.end() ? nullptr : &*found;
  }
  Error missing(const char* key) const {
    return fail(prefix(key) + "command " + command_ + " missing required key " + key);
  }
  Error wrong_type(const char* key, const Json& value, const char* expected) const {
    return fail(prefix(key) + "invalid type: " + value.type_name() + ", expected " + expected);
  }
  std::string prefix(const char* key) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: ";
  }

  const std::string& command_;
  const Json& args_;
};

// The records' writers answer either a JSON value or its text.
std::string json_text(const nlohmann::ordered_json& value) { return value.dump(); }
std::string json_text(std::string text) { return text; }

template <class T>
Result<std::string> answer(Result<T> result) {
  const T value = TRY(std::move(result));
  return json_text(to_json(value));
}

ProgressSink progress_to(AppHandle& app) {
  return [&app](const AnalysisProgressPayload& progress) {
    app.emit("analysis-progress", to_json(progress));
  };
}

using Handler = std::function<Result<std::string>(const Arguments&, CommandContext&)>;

Handler analysis(Result<AnalysisResult> (*command)(const std::string&, const ProgressSink&),
                 const char* key) {
  return [command, key](const Arguments& args, CommandContext& context) -> Result<std::string> {
    const std::string path = TRY(args.path(key));
    return answer(command(path, progress_to(context.app)));
  };
}

Handler counting(Result<std::uint64_t> (*command)(const std::string&), const char* key) {
  return [command, key](const Arguments& args, CommandContext&) -> Result<std::string> {
    const std::string path = TRY(args.path(key));
    const std::uint64_t count = TRY(command(path));
    return Json(count).dump();
  };
}

// Every command but get_changelog, which the dispatcher answers inline.
const std::map<std::string, Handler>& task_commands() {
  static const std::map<std::string, Handler> table = {
      {"analyze_folder", analysis(analyze_folder, "folderPath")},
      {"analyze_zip", analysis(analyze_zip, "zipPath")},
      {"analyze_rar", analysis(analyze_rar, "rarPath")},
      {"analyze_files",
       [](const Arguments& args, CommandContext& context) -> Result<std::string> {
         const auto paths = TRY(args.path_list("filePaths"));
         return answer(analyze_files(paths, progress_to(context.app)));
       }},
      {"count_pdfs_in_folder", counting(count_pdfs_in_folder, "folderPath")},
      {"count_pdfs_in_zip", counting(count_pdfs_in_zip, "zipPath")},
      {"count_pdfs_in_rar", counting(count_pdfs_in_rar, "rarPath")},
      {"send_login_code",
       [](const Arguments& args, CommandContext& context) -> Result<std::string> {
         const std::string phone = TRY(args.text("phone"));
         return answer(send_login_code(context.auth, phone));
       }},
      {"send_email_login_code",
       [](const Arguments& args, CommandContext& context) -> Result<std::string> {
         const std::string email = TRY(args.text("email"));
         const auto locale = TRY(args.optional_text("locale"));
         return answer(send_email_login_code(context.auth, email, locale));
       }},
      {"login_by_code",
       [](const Arguments& args, CommandContext& context) -> Result<std::string> {
         const std::string phone = TRY(args.text("phone"));
         const std::string code = TRY(args.text("code"));
         return answer(login_by_code(context.auth, phone, code));
       }},
      {"login_by_email_code",
       [](const Arguments& args, CommandContext& context) -> Result<std::string> {
         const std::string email = TRY(args.text("email"));
         const std::string code = TRY(args.text("code"));
         return answer(login_by_email_code(context.auth, email, code));
       }},
      {"logout",
       [](const Arguments&, CommandContext& context) -> Result<std::string> {
         logout(context.auth);
         return std::string("null");
       }},
      {"get_saved_user",
       [](const Arguments&, CommandContext& context) -> Result<std::string> {
         return json_text(to_json(get_saved_user(context.auth)));
       }},
      {"verify_and_refresh_user",
       [](const Arguments&, CommandContext& context) -> Result<std::string> {
         return json_text(to_json(verify_and_refresh_user(context.auth)));
       }},
  };
  return table;
}

using StoreHandler = std::function<Result<std::string>(const Arguments&, PageStore&)>;

Result<std::string> null_answer(Result<void> done) {
  TRY(std::move(done));
  return std::string("null");
}

// A store command of two texts, read by their keys.
StoreHandler two_texts(Result<void> (PageStore::*write)(const std::string&, const std::string&), const char* first,
                       const char* second) {
  return [write, first, second](const Arguments& args, PageStore& store) -> Result<std::string> {
    const std::string a = TRY(args.text(first));
    const std::string b = TRY(args.text(second));
    return null_answer((store.*write)(a, b));
  };
}

StoreHandler record_ids(Result<void> (PageStore::*write)(const std::vector<std::string>&)) {
  return [write](const Arguments& args, PageStore& store) -> Result<std::string> {
    const auto ids = TRY(args.text_list("ids"));
    return null_answer((store.*write)(ids));
  };
}

// The commands of the page's store, run one after the other.
const std::map<std::string, StoreHandler>& store_commands() {
  static const std::map<std::string, StoreHandler> table = {
      {"load_page_store",
       [](const Arguments&, PageStore& store) -> Result<std::string> {
         return to_lines(TRY(store.load()));
       }},
      {"add_history_record", two_texts(&PageStore::add_history_record, "id", "record")},
      {"replace_history_record", two_texts(&PageStore::replace_history_record, "id", "record")},
      {"delete_history_records", record_ids(&PageStore::delete_history_records)},
      {"set_aside_history_records", record_ids(&PageStore::set_aside_history_records)},
      {"save_page_value", two_texts(&PageStore::save_value, "key", "value")},
      {"set_aside_page_value",
       [](const Arguments& args, PageStore& store) -> Result<std::string> {
         const std::string key = TRY(args.text("key"));
         const std::string value = TRY(args.text("value"));
         const auto replacement = TRY(args.optional_text("replacement"));
         return null_answer(store.set_aside_value(key, value, replacement));
       }},
  };
  return table;
}

// A command that throws still answers: the page gets the text, the worker
// lives on.
Result<std::string> run_guarded(const std::string& name, const std::function<Result<std::string>()>& command) {
  try {
    return command();
  } catch (const std::exception& error) {
    spdlog::error("命令 {} 异常结束: {}", name, error.what());
    return fail(std::string("command ") + name + " failed: " + error.what());
  }
}

// The change log of the program's resource folder as the page reads it.
Result<std::string> changelog_answer(const AppHandle& app) {
  const auto folder = TRY(app.resource_dir());
  const auto versions = TRY(get_changelog(folder));
  return changelog_to_json(versions).dump();
}

// How long the program, as it ends, waits for another process's lock on
// the store to write what the page asked to store.
constexpr std::chrono::seconds EXIT_PATIENCE{30};

// Colour unless NO_COLOR holds a non-empty value (null: unset).
bool colour_wanted(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

// The window of the program's data folder: this start's, or one already
// running that is asked to come to the front. The desktop's start-up
// notification id lets that window take the focus.
WindowClaim claim_window(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return WindowClaim(WindowClaim::Outcome::unclaimed);
  if (auto made = make_private_dir(*folder); !made) {
    spdlog::warn("{}", made.error());
    return WindowClaim(WindowClaim::Outcome::unclaimed);
  }
  const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
  return WindowClaim::claim(*folder, startup_id ? startup_id : "");
}

// What the user can do when the window running on the data folder did not
// answer this start; none when it answered, or none runs.
std::optional<std::string> unanswered_detail(const WindowClaim& claim) {
  switch (claim.outcome()) {
    case WindowClaim::Outcome::not_answering:
      return "请关闭正在运行的 Tallyvane，或结束它的进程后再试";
    case WindowClaim::Outcome::unreachable:
      return "有一个文件夹占用了 " + path_text(claim.socket_path().native()) +
             "，无法与正在运行的 Tallyvane 联系。请关闭正在运行的 Tallyvane，删除该文件夹后再试";
    default:
      return std::nullopt;
  }
}

}  // namespace

Dispatcher::Dispatcher(AppHandle& app, AuthStateManager& auth, TaskThreads& tasks, PageStore& store)
    : app_(app), auth_(auth), tasks_(tasks), store_(store) {}

std::string Dispatcher::unknown_command_error(const std::string& name) {
  return "command " + name + " not found";
}

bool Dispatcher::dispatch_command(const std::string& name, const nlohmann::json& args,
                                  Responder respond) {
  if (name == "get_changelog") {
    respond(changelog_answer(app_));
    return true;
  }
  if (const auto found = store_commands().find(name); found != store_commands().end()) {
    store_thread_.post([this, name, args, handler = found->second, respond = std::move(respond)] {
      respond(run_guarded(name, [&] { return handler(Arguments(name, args), store_); }));
    });
    return true;
  }
  const auto& table = task_commands();
  const auto found = table.find(name);
  if (found == table.end()) return false;
  tasks_.post([this, name, args, handler = found->second, respond = std::move(respond)] {
    CommandContext context{app_, auth_};
    respond(run_guarded(name, [&] { return handler(Arguments(name, args), context); }));
  });
  return true;
}

void Dispatcher::finish_store_commands() {
  std::promise<void> done;
  store_thread_.post([&done] { done.set_value(); });
  done.get_future().wait();
}

void setup_logging() {
  using spdlog::color_mode;
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
      colour_wanted(std::getenv("NO_COLOR")) ? color_mode::always : color_mode::never);
  auto logger = std::make_shared<spdlog::logger>("tallyvane", std::move(sink));
  spdlog::set_default_logger(logger);
  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
  // info unless SPDLOG_LEVEL says otherwise in spdlog's own forms ("debug",
  // "DEBUG", "debug,tallyvane_lib::auth=info"); spdlog skips an entry whose
  // level it does not know, so such an entry leaves info in place.
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();
}

AuthSettings run_auth_settings(bool automation) {
  AuthSettings settings;
  if (!automation) return settings;
  const char* address = std::getenv(AUTOMATION_GATEWAY_ENV);
  if (!address) return settings;
  static const std::regex loopback(R"(http://127\.0\.0\.1:[0-9]{1,5})");
  if (!std::regex_match(address, loopback)) {
    spdlog::warn("{} 不是 http://127.0.0.1:<端口>，已忽略", AUTOMATION_GATEWAY_ENV);
    return settings;
  }
  settings.gateway_base_url = address;
  return settings;
}

Result<void> run(const HostFactory& make_host, const StartMessage& tell, const ProcessEnd& end,
                 bool automation) {
  setup_logging();
  const auto folder = program_data_dir();
  auto claim = claim_window(folder);
  if (claim.outcome() == WindowClaim::Outcome::handed_over) {
    spdlog::info("此数据目录的窗口已在运行，已将其带到前台");
    spdlog::default_logger()->flush();
    end({});
    return {};
  }
  if (const auto detail = unanswered_detail(claim)) {
    spdlog::default_logger()->flush();
    tell("Tallyvane 已在运行，但没有响应", *detail);
    end({.code = 1});
    return {};
  }
  const auto host = TRY(make_host());
  claim.listen([&host = *host](const std::string& startup_id) { host.present(startup_id); });
  const auto auth = TRY(AuthStateManager::create(run_auth_settings(automation)));
  const auto store = PageStore::open(folder ? std::optional(*folder / "tallyvane.db") : std::nullopt,
                                     host->web_storage_file());
  TaskThreads tasks;
  Dispatcher dispatcher(*host, *auth, tasks, *store);
  const auto exit = host->run_event_loop(
      [&dispatcher](const std::string& name, const nlohmann::json& args, Responder respond) {
        return dispatcher.dispatch_command(name, args, std::move(respond));
      });
  claim.stop();
  // What the page asked to store before it went is written even past
  // another process's lock, while that ends within the program's patience.
  store->finish_by(std::chrono::steady_clock::now() + EXIT_PATIENCE);
  dispatcher.finish_store_commands();
  if (!exit) return fail("error while running tallyvane application: " + exit.error());
  spdlog::default_logger()->flush();
  // Everything a running command uses is still alive here.
  end(*exit);
  return {};
}

}  // namespace tallyvane
