// The page's self-update calls through the host services, with the feed on
// 127.0.0.1: the offer as the page reads it, the download's events under
// their name, and no install of a package whose signature does not verify.
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "app_config.h"
#include "fake_gateway.h"
#include "services.h"

namespace tallyvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::FakeGateway;
using testing::FakeReply;

// AppHandle that records every emitted event with its payload; the mutex lets emit run on another
// thread while the test reads events.
class RecordingApp : public AppHandle {
 public:
  void emit(const std::string& event, const ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  // The updater needs no resources here, so an empty path is returned.
  Result<std::filesystem::path> resource_dir() const override { return std::filesystem::path(); }
  // Returns a copy taken under the lock, so later emits cannot change it.
  std::vector<std::pair<std::string, ordered_json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, ordered_json>> events_;
};

// Turns the callback-style services.call into a blocking call: the callback fills the promise and
// get waits for it; a second callback would throw, since a promise's value can be set only once.
Result<std::string> call(Services& services, const std::string& command) {
  std::promise<Result<std::string>> answer;
  services.call(command, json::object(), [&answer](Result<std::string> result) { answer.set_value(result); });
  return answer.get_future().get();
}

TEST(UpdaterService, ChecksTheFeedAndEmitsTheDownloadEventsBeforeItsAnswer) {
  FakeGateway feed;
  FakeGateway files;
  // 40000 bytes, so the Started event's contentLength can be checked exactly.
  const std::string package(40000, 'p');
  files.reply_with({.body = package});
  // "untrusted comment: x": no signature the built-in key could accept.
  feed.reply_with(FakeReply::json(json({{"version", "1.7.0"},
                                        {"notes", "新功能"},
                                        {"pub_date", "2026-12-01T08:00:00Z"},
                                        {"platforms",
                                         {{"linux-x86_64",
                                           {{"url", files.base_url() + "/p.tar.gz"},
                                            {"signature", "dW50cnVzdGVkIGNvbW1lbnQ6IHg="}}}}}})
                                      .dump()));
  AppConfig config = app_config();
  // Copies the built-in configuration and points its only feed at the fake gateway.
  config.updater.endpoints = {feed.base_url() + "/software/tallyvane/latest.json"};
  RecordingApp app;
  Services services(nullptr, config, std::nullopt, [](int, bool) {}, app);

  const auto offer = call(services, "plugin:updater|check");
  ASSERT_TRUE(offer) << offer.error();
  // The offer renames the feed's fields: pub_date becomes date and notes becomes body, while
  // currentVersion comes from the configuration.
  EXPECT_EQ(json::parse(*offer), json({{"version", "1.7.0"},
                                       {"currentVersion", "1.6.3"},
                                       {"date", "2026-12-01T08:00:00Z"},
                                       {"body", "新功能"}}));
  EXPECT_EQ(feed.requests().at(0).path, "/software/tallyvane/latest.json");

  const auto installed = call(services, "plugin:updater|download_and_install");
  // The download runs, but nothing is installed; the error must contain the signature-failure
  // message.
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("更新包签名校验失败"), std::string::npos) << installed.error();
  const auto events = app.events();
  // At least Started, progress and Finished, all under one event name, recorded before the answer
  // arrived.
  ASSERT_GE(events.size(), 3u);
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "updater-progress");
  EXPECT_EQ(events.front().second.dump(), R"({"event":"Started","data":{"contentLength":40000}})");
  EXPECT_EQ(events.back().second.dump(), R"({"event":"Finished"})");
}

}  // namespace
}  // namespace tallyvane
