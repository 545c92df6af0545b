/*
 * Drives the Dispatcher by command name with a recording app handle, throwaway resource and data
 * folders, a real auth manager and page store, and checks what each command answers and emits. The
 * call helper dispatches, then blocks on a promise that the answer callback fulfils. The callback
 * also snapshots the events emitted so far, so progress events can be ordered against the answer.
 * Parameter tables cover argument checking and the logging environment. One test without the
 * fixture stalls sign-ins on a fake gateway to show that other commands still run.
 */
#include "lib.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "auth.h"
#include "fake_gateway.h"
#include "page_store.h"
#include "scratch_dir.h"

namespace tallyvane {
namespace {

using nlohmann::json;
using testing::ScratchDir;

// Records what the commands emit; the resource folder is given.
class RecordingApp : public AppHandle {
 public:
  // The resource folder, or the failure to find one, is fixed at construction and handed back
  // unchanged by every resource_dir call, so a test can make the changelog command fail before it
  // reads anything.
  explicit RecordingApp(Result<std::filesystem::path> resources) : resources_(std::move(resources)) {}

  // Commands may emit from task threads while the test thread reads events(), so both sides take
  // the same mutex.
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    // Each event is stored as an object with "event" and "payload" keys, which the progress test
    // indexes by those names.
    events_.push_back({{"event", event}, {"payload", payload}});
  }
  Result<std::filesystem::path> resource_dir() const override { return resources_; }

  // Returns a copy taken under the lock, so a caller can hold the list while commands keep
  // emitting.
  std::vector<json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  Result<std::filesystem::path> resources_;
  std::mutex mutex_;
  std::vector<json> events_;
};

// What call() saw for one dispatch: whether the dispatcher accepted the name and, if so, the
// answer and the events recorded when the answer arrived.
struct Answer {
  // False when the dispatcher refused the name; result then stays empty.
  bool taken = false;
  std::optional<Result<std::string>> result;  // none when never answered
  // Copied from inside the answer callback, so it holds exactly the events emitted before the
  // answer and none emitted after it.
  std::vector<json> events_before_answer;
};

// Members are declared in the order their construction needs. The folders come before the app and
// store built on their paths, and the dispatcher comes last because it takes references to the
// app, auth, tasks and store. In reverse destruction the dispatcher goes first and the task
// threads go before the store and auth they use.
class DispatcherTest : public ::testing::Test {
 protected:
  // The auth manager gets no app data folder, so no sign-in is read from or written to disk. The
  // store lives in the scratch data folder.
  DispatcherTest()
      : app_(resources_.path()),
        auth_(AuthStateManager::create(AuthSettings{.app_data_dir = std::nullopt}).value()),
        store_(PageStore::open(data_.path() / "tallyvane.db", std::nullopt)),
        dispatcher_(app_, *auth_, tasks_, *store_) {}

  // Dispatches and waits for the answer of a taken call.
  Answer call(const std::string& name, const json& args = json::object()) {
    // The promise carries the answer from whichever thread the dispatcher calls back on; the
    // future's get() below blocks until then.
    std::promise<Result<std::string>> answered;
    std::vector<json> seen;
    Answer answer;
    // The callback captures by reference; this is sound only because a taken call is always
    // awaited below before these locals go out of scope.
    answer.taken = dispatcher_.dispatch_command(name, args, [&](Result<std::string> result) {
      // Reading the events before set_value fixes the snapshot ahead of the waiting thread waking,
      // so nothing emitted later can slip into it.
      seen = app_.events();
      answered.set_value(std::move(result));
    });
    // A refused name never calls back, so waiting on the future here would hang.
    if (answer.taken) {
      answer.result = answered.get_future().get();
      answer.events_before_answer = seen;
    }
    return answer;
  }

  ScratchDir resources_;
  ScratchDir data_;
  RecordingApp app_;
  std::unique_ptr<AuthStateManager> auth_;
  std::unique_ptr<PageStore> store_;
  TaskThreads tasks_;
  Dispatcher dispatcher_;
};

// Matching is exact: a different letter case, a trailing space, a plugin-style name or the empty
// string is refused with taken false, and no callback runs.
TEST_F(DispatcherTest, NamesAreMatchedExactly) {
  for (const char* name : {"Get_changelog", "get_changelog ", "analyze_folder ", "ANALYZE_ZIP",
                           "plugin:fs|write_file", ""}) {
    EXPECT_FALSE(call(name).taken) << name;
  }
}

// One row of the bad-argument table: the command, the arguments sent, and the argument name the
// error must mention.
struct ArgumentCase {
  const char* command;
  json args;
  const char* key;
};

class DispatcherArguments : public DispatcherTest,
                            public ::testing::WithParamInterface<ArgumentCase> {};

// An argument error must come back as a failed answer whose text starts with a fixed prefix naming
// the key and the command, and the command must emit nothing.
TEST_P(DispatcherArguments, BadArgumentsFailBeforeTheCommandRuns) {
  const auto& param = GetParam();
  const auto answer = call(param.command, param.args);
  ASSERT_TRUE(answer.taken);
  ASSERT_FALSE(answer.result->ok());
  // For example, an analyze_folder row with key folderPath gives the prefix "invalid args
  // `folderPath` for command `analyze_folder`: ".
  const std::string prefix =
      std::string("invalid args `") + param.key + "` for command `" + param.command + "`: ";
  // rfind with position 0 can only match at the start, so a result of 0 means the error starts
  // with the prefix.
  EXPECT_EQ(answer.result->error().rfind(prefix, 0), 0u) << answer.result->error();
  // An empty event list shows the command body never ran, since the commands that emit do so only
  // once they are working.
  EXPECT_TRUE(app_.events().empty());
}

// Each row fails in one way: the key is missing, it has the wrong JSON type, or it is null. It may
// also be spelt in snake case where camel case is expected, be a string where an array is needed,
// or be an array holding a number. The arguments may be an array instead of an object, or a second
// required field may be absent. A present optional field such as locale must also have the right
// type.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherArguments,
    ::testing::Values(ArgumentCase{"analyze_folder", json::object(), "folderPath"},
                      ArgumentCase{"analyze_folder", {{"folderPath", 3}}, "folderPath"},
                      ArgumentCase{"analyze_folder", {{"folder_path", "/tmp"}}, "folderPath"},
                      ArgumentCase{"analyze_zip", {{"zipPath", nullptr}}, "zipPath"},
                      ArgumentCase{"analyze_files", {{"filePaths", "/a.pdf"}}, "filePaths"},
                      ArgumentCase{"analyze_files", {{"filePaths", {"/a.pdf", 1}}}, "filePaths"},
                      ArgumentCase{"count_pdfs_in_rar", json::array(), "rarPath"},
                      ArgumentCase{"login_by_code", {{"phone", "13800138000"}}, "code"},
                      ArgumentCase{"send_email_login_code", {{"email", "a@b.cn"}, {"locale", 1}},
                                   "locale"},
                      ArgumentCase{"add_history_record", {{"id", "a"}}, "record"},
                      ArgumentCase{"delete_history_records", {{"ids", "a"}}, "ids"},
                      ArgumentCase{"set_aside_page_value", {{"key", "k"}, {"value", "v"}, {"replacement", 1}},
                                   "replacement"}));

// get_changelog answers before dispatch_command returns: the callback has already run when the
// flag is checked, with no waiting.
TEST_F(DispatcherTest, ChangelogIsAnsweredInline) {
  // The markdown has one version heading with a date, one category heading and one bullet. It must
  // come back as a one-element JSON array with the same fields.
  resources_.write("CHANGELOG.md", "## [1.6.3] - 2025-01-02\n### Added\n- a\n");
  bool answered_inline = false;
  std::string text;
  ASSERT_TRUE(dispatcher_.dispatch_command("get_changelog", json::object(),
                                           [&](Result<std::string> result) {
                                             answered_inline = true;
                                             text = result.ok() ? *result : result.error();
                                           }));
  EXPECT_TRUE(answered_inline);
  EXPECT_EQ(text,
            R"([{"version":"1.6.3","date":"2025-01-02","sections":[{"category":"Added","items":["a"]}]}])");
}

// The changelog's failures reach the caller as plain text: a missing file names its path, and a
// failure to find the resource folder passes through word for word.
TEST_F(DispatcherTest, ChangelogErrorsPassThrough) {
  const auto missing = call("get_changelog");
  ASSERT_FALSE(missing.result->ok());
  EXPECT_EQ(missing.result->error().rfind("CHANGELOG.md not found at \"", 0), 0u);

  // A second app whose resource_dir always fails, with its own dispatcher sharing the fixture's
  // auth, tasks and store.
  RecordingApp no_resources(fail("no resource folder"));
  Dispatcher dispatcher(no_resources, *auth_, tasks_, *store_);
  std::string error;
  // No wait follows, so this also relies on the changelog answering inline; otherwise error would
  // still be empty when checked.
  dispatcher.dispatch_command("get_changelog", json::object(),
                              [&](Result<std::string> result) { error = result.error(); });
  EXPECT_EQ(error, "no resource folder");
}

// A folder that does not exist must fail with the commands' own invalid-folder message. The extra
// keys app and authState are ignored, not refused as bad arguments.
TEST_F(DispatcherTest, CommandErrorTextsReachTheCallerUnchanged) {
  const auto missing = (resources_.path() / "nowhere").string();
  for (const char* command : {"analyze_folder", "count_pdfs_in_folder"}) {
    const auto answer = call(command, {{"folderPath", missing}, {"app", 1}, {"authState", "x"}});
    ASSERT_FALSE(answer.result->ok()) << command;
    EXPECT_NE(answer.result->error().find("无效的文件夹路径"), std::string::npos)
        << answer.result->error();
  }
  EXPECT_TRUE(app_.events().empty());
}

// Two PDFs, one of them in a subfolder, and a text file. The answer counts both PDFs and the one
// skipped file, and exactly two progress events come before it.
TEST_F(DispatcherTest, ProgressEventsPrecedeTheAnswer) {
  ScratchDir folder;
  folder.write("a.pdf", "not a pdf");
  folder.write("sub/b.pdf", "not a pdf either");
  folder.write("notes.txt", "skipped");
  const auto answer = call("analyze_folder", {{"folderPath", folder.path().string()}});
  ASSERT_TRUE(answer.result->ok()) << answer.result->error();
  const auto result = json::parse(**answer.result);
  EXPECT_EQ(result["total_files"], 2);
  EXPECT_EQ(result["total_skipped"], 1);
  ASSERT_EQ(answer.events_before_answer.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& event = answer.events_before_answer[i];
    EXPECT_EQ(event["event"], "analysis-progress");
    // The events number the files from 1: the first carries current 1 and the second current 2,
    // each with total 2.
    EXPECT_EQ(event["payload"]["current"], i + 1);
    EXPECT_EQ(event["payload"]["total"], 2);
  }
}

// The page names a folder or file whose name is not UTF-8 by the text it was
// given for it (a GBK name decoded): the commands find it by that text.
TEST_F(DispatcherTest, PathsAreFoundByTheirTexts) {
  // The folder and file names are written as raw non-UTF-8 bytes. The commands are then given the
  // UTF-8 text the page would hold for them and must find the same entries.
  ScratchDir folder;
  folder.write("\xB7\xA2\xC6\xB1/\xB2\xE2\xCA\xD4.pdf", "not a pdf");
  const std::string text = folder.path().string() + "/发票";
  const auto counted = call("count_pdfs_in_folder", {{"folderPath", text}});
  ASSERT_TRUE(counted.result->ok()) << counted.result->error();
  EXPECT_EQ(**counted.result, "1");
  const auto analysed = call("analyze_files", {{"filePaths", {text + "/测试.pdf"}}});
  ASSERT_TRUE(analysed.result->ok()) << analysed.result->error();
  const auto result = json::parse(**analysed.result);
  // The answers give paths back as the text the page sent, not the bytes on disk, so the page can
  // match them to what it asked for.
  EXPECT_EQ(result["folders"][0]["invoices"][0]["file_path"], text + "/测试.pdf");
  EXPECT_EQ(result["folders"][0]["folder_path"], text);
  const auto folder_answer = call("analyze_folder", {{"folderPath", text}});
  ASSERT_TRUE(folder_answer.result->ok()) << folder_answer.result->error();
  EXPECT_EQ(json::parse(**folder_answer.result)["root_path"], text);
}

// A missing optional locale is not an argument error. The bad address is then refused inside the
// command, which answers ok with success false.
TEST_F(DispatcherTest, AbsentLocaleIsNoArgumentError) {
  const auto answer = call("send_email_login_code", {{"email", "not-an-address"}});
  ASSERT_TRUE(answer.result->ok()) << answer.result->error();
  EXPECT_EQ(json::parse(**answer.result)["success"], false);
}

// The page writes through store commands without waiting for each answer:
// they land in the order it made them, and the load reads them back.
TEST_F(DispatcherTest, StoreCommandsLandInTheOrderTheyCame) {
  // Each write sends the same key with its index as the value, so the value that survives shows
  // which write landed last.
  constexpr int WRITES = 100;
  std::vector<int> answered;
  std::mutex mutex;
  std::promise<void> last;
  for (int i = 0; i < WRITES; ++i) {
    const json args = {{"key", "version_skipped"}, {"value", std::to_string(i)}};
    // Nothing waits between dispatches. Each callback records its index under the mutex, and the
    // hundredth one fulfils the promise the test waits on.
    ASSERT_TRUE(dispatcher_.dispatch_command("save_page_value", args, [&, i](Result<std::string> result) {
      EXPECT_EQ(result.ok() ? *result : result.error(), "null");
      std::lock_guard lock(mutex);
      answered.push_back(i);
      if (i == WRITES - 1) last.set_value();
    }));
  }
  // call() waits for this answer; it was dispatched after all the value writes, so the load that
  // follows sees every write already done.
  ASSERT_TRUE(call("add_history_record", {{"id", "r1"}, {"record", R"({"id":"r1","remark":"差旅"})"}}).result->ok());
  last.get_future().wait();
  std::vector<int> in_order(WRITES);
  std::iota(in_order.begin(), in_order.end(), 0);
  EXPECT_EQ(answered, in_order);

  const auto loaded = call("load_page_store");
  ASSERT_TRUE(loaded.result->ok()) << loaded.result->error();
  // The load answer is a JSON first line, then two lines per record: its id as a JSON string and
  // its text as written. The value is "99", so the last write landed last.
  EXPECT_EQ(**loaded.result, R"({"values":{"version_skipped":"99"},"set_aside":[],"save_error":null,"read_error":null})"
                             "\n\"r1\"\n"
                             R"({"id":"r1","remark":"差旅"})"
                             "\n");
}

// A store the program cannot read is answered as such, not as a failed
// command, and its writes fail with the reason.
TEST_F(DispatcherTest, AStoreThatCannotBeReadIsAnsweredWithTheReasonAndRefusesWrites) {
  // A directory where the store file should be, so the store cannot be opened as a database.
  std::filesystem::create_directory(data_.path() / "tallyvane.db");
  const auto loaded = call("load_page_store");
  // Unreadable is an answer, not an error: the load succeeds and carries the reason in read_error.
  ASSERT_TRUE(loaded.result->ok()) << loaded.result->error();
  // The first line alone: no record follows it.
  ASSERT_EQ(std::ranges::count(**loaded.result, '\n'), 1) << **loaded.result;
  const auto answer = json::parse(**loaded.result);
  EXPECT_EQ(answer["values"], json::object());
  EXPECT_EQ(answer["save_error"], nullptr);
  ASSERT_TRUE(answer["read_error"].is_string());
  EXPECT_TRUE(answer["read_error"].get<std::string>().ends_with("不是普通文件")) << answer["read_error"];
  // Writes to such a store fail with the save-failed prefix, and the directory is left in place,
  // neither replaced nor moved.
  const auto added = call("add_history_record", {{"id", "r1"}, {"record", R"({"id":"r1"})"}});
  ASSERT_FALSE(added.result->ok());
  EXPECT_TRUE(added.result->error().starts_with("数据保存失败: ")) << added.result->error();
  EXPECT_TRUE(std::filesystem::is_directory(data_.path() / "tallyvane.db"));
}

// With no one signed in, reading the saved user, refreshing it and signing out each answer the
// JSON text null rather than an error.
TEST_F(DispatcherTest, SignedOutAccountCommandsAnswerNull) {
  for (const char* command : {"get_saved_user", "verify_and_refresh_user", "logout"}) {
    const auto answer = call(command);
    ASSERT_TRUE(answer.result->ok()) << command;
    EXPECT_EQ(**answer.result, "null") << command;
  }
}

// More sign-in calls than the machine has cores, each stalled on a slow
// gateway, hold no thread that a count of PDFs needs: the count answers while
// every sign-in still waits.
TEST(DispatcherTasks, StalledSignInsDelayNoOtherCommand) {
  // Declared in the order that ends the gateway first (which fails the
  // stalled requests), then the tasks, then what they use.
  std::unique_ptr<AuthStateManager> auth;
  // Held in an optional so it can be built after the gateway and auth manager, while still being
  // declared early for the destruction order.
  std::optional<Dispatcher> dispatcher;
  ScratchDir folder;
  folder.write("a.pdf", "not read by a count");
  RecordingApp app(folder.path());
  std::atomic<unsigned> sign_ins_answered{0};
  std::promise<Result<std::string>> counted;
  TaskThreads tasks;
  testing::FakeGateway gateway;
  // Each gateway reply waits a minute before its head is sent, longer than the whole test, so
  // every sign-in stays pending.
  auto stall = testing::FakeReply::json(R"({"code":200})");
  stall.head_delay = std::chrono::minutes(1);
  gateway.reply_with(stall);
  auth = AuthStateManager::create(AuthSettings{.gateway_base_url = gateway.base_url(),
                                               .request_timeout = std::chrono::minutes(1),
                                               .app_data_dir = std::nullopt})
             .value();
  const auto store = PageStore::open(std::nullopt, std::nullopt);
  dispatcher.emplace(app, *auth, tasks, *store);

  // At least one more sign-in than there are cores, and never fewer than five. On an 8-core
  // machine that is max(4, 8) + 1 = 9 sign-ins.
  const unsigned sign_ins = std::max(4u, std::thread::hardware_concurrency()) + 1;
  for (unsigned i = 0; i < sign_ins; ++i) {
    dispatcher->dispatch_command("send_login_code", {{"phone", "13812345678"}},
                                 [&](Result<std::string>) { ++sign_ins_answered; });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to ten seconds until the first sign-in request reaches the gateway.
  while (gateway.requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Only one request may have reached the gateway by now; the rest are still waiting behind the
  // stalled one.
  ASSERT_EQ(gateway.requests().size(), 1u) << "the gateway holds the first sign-in";
  dispatcher->dispatch_command("count_pdfs_in_folder", {{"folderPath", folder.path().string()}},
                               [&](Result<std::string> result) { counted.set_value(std::move(result)); });
  auto count = counted.get_future();
  // The count must answer within twenty seconds even though every sign-in is still stalled.
  ASSERT_EQ(count.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the count waits behind the sign-ins";
  EXPECT_EQ(count.get().value(), "1");
  // No sign-in has answered, so the count did not just run after they finished.
  EXPECT_EQ(sign_ins_answered, 0u);
}

// One environment setting for setup_logging and the output it must produce.
struct LoggingCase {
  const char* no_color;  // null: unset
  const char* level;     // null: unset
  // Whether ANSI colour escapes must appear in the output.
  bool colour;
  // Whether the debug message must appear, which depends on the level the environment gave.
  bool debug_shown;
};

class Logging : public ::testing::TestWithParam<LoggingCase> {};

TEST_P(Logging, ColourAndLevelFollowTheEnvironment) {
  const auto& param = GetParam();
  // A null value unsets the variable, so a row can test it being absent as well as set.
  const auto set = [](const char* name, const char* value) {
    value ? setenv(name, value, 1) : unsetenv(name);
  };
  set("NO_COLOR", param.no_color);
  set("SPDLOG_LEVEL", param.level);
  ::testing::internal::CaptureStdout();
  // Called after the environment is set and while stdout is captured, so the logger it sets up
  // writes to the capture.
  setup_logging();
  spdlog::debug("调试消息");
  spdlog::info("信息消息");
  // Flushed before the capture ends, or buffered lines would be missing from out.
  spdlog::default_logger()->flush();
  const auto out = ::testing::internal::GetCapturedStdout();
  // Cleared afterwards so the next row, and the next test, start without these variables.
  unsetenv("NO_COLOR");
  unsetenv("SPDLOG_LEVEL");
  // The info line always appears, prefixed with the logger name tallyvane.
  EXPECT_NE(out.find("tallyvane: 信息消息"), std::string::npos) << out;
  EXPECT_EQ(out.find("调试消息") != std::string::npos, param.debug_shown) << out;
  // "\x1b[" begins every ANSI colour sequence, so finding it means colour was used.
  EXPECT_EQ(out.find("\x1b[") != std::string::npos, param.colour) << out;
}

// An empty NO_COLOR leaves colour on, while "1" turns it off. An unknown global level keeps the
// default, which hides debug. For a per-logger entry, as the rows show, an unknown level is
// ignored: with "debug,tallyvane=verbose" the global debug still applies, and with
// "tallyvane=verbose" alone nothing changes.
INSTANTIATE_TEST_SUITE_P(
    Environment, Logging,
    ::testing::Values(LoggingCase{nullptr, nullptr, true, false},
                      LoggingCase{"", "debug", true, true},
                      LoggingCase{"1", nullptr, false, false},
                      LoggingCase{"1", "not-a-level", false, false},
                      LoggingCase{"1", "tallyvane=debug", false, true},
                      // spdlog's own forms: any letter case, and per-logger
                      // entries beside the global one.
                      LoggingCase{"1", "DEBUG", false, true},
                      LoggingCase{"1", "Debug", false, true},
                      LoggingCase{"1", "debug,tallyvane=info", false, false},
                      LoggingCase{"1", "info,tallyvane=Debug", false, true},
                      LoggingCase{"1", "debug,tallyvane=verbose", false, true},
                      LoggingCase{"1", "tallyvane=verbose", false, false}));

// Loggers of the modules follow their own entries: "debug,<module>=info"
// keeps that module at info and lets the others write debug events.
TEST(Logging, PerModuleLevelsReachTheModuleLoggers) {
  // Global debug, with one module held at info.
  setenv("SPDLOG_LEVEL", "debug,tallyvane_lib::auth=info", 1);
  ::testing::internal::CaptureStdout();
  setup_logging();
  // Debug on the auth module's logger must be dropped by its own info entry, while the commands
  // module, which has no entry, takes the global debug.
  module_logger("tallyvane_lib::auth")->debug("认证模块的调试");
  module_logger("tallyvane_lib::auth_commands")->debug("命令模块的调试");
  spdlog::default_logger()->flush();
  const auto out = ::testing::internal::GetCapturedStdout();
  unsetenv("SPDLOG_LEVEL");
  EXPECT_EQ(out.find("认证模块的调试"), std::string::npos) << out;
  EXPECT_NE(out.find("命令模块的调试"), std::string::npos) << out;
}

}  // namespace
}  // namespace tallyvane
