// What an automated run may change of the built-in configuration, and what
// a normal run keeps whatever the environment says.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtk_host.h"

namespace tallyvane {
namespace {

constexpr const char* FEED_VARIABLE = "TALLYVANE_AUTOMATION_UPDATE_FEED";
constexpr const char* TEST_FEED = "http://127.0.0.1:9/software/tallyvane/latest.json";

// Sets the variable for one test and restores the environment after it.
class FeedVariable {
 public:
  explicit FeedVariable(const char* value) {
    if (const char* old = std::getenv(FEED_VARIABLE)) saved_ = old;
    if (value) {
      setenv(FEED_VARIABLE, value, 1);
    } else {
      unsetenv(FEED_VARIABLE);
    }
  }
  ~FeedVariable() {
    if (saved_) {
      setenv(FEED_VARIABLE, saved_->c_str(), 1);
    } else {
      unsetenv(FEED_VARIABLE);
    }
  }
  FeedVariable(const FeedVariable&) = delete;
  FeedVariable& operator=(const FeedVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(HostConfig, TheUpdateFeedComesFromTheEnvironmentOnlyInAnAutomatedRun) {
  const auto built_in = app_config().updater.endpoints;
  ASSERT_EQ(built_in.size(), 1u);
  struct Case {
    const char* name;
    bool automation;
    const char* variable;  // null: unset
    std::vector<std::string> endpoints;
  };
  const Case cases[] = {
      {"normal run, variable set", false, TEST_FEED, built_in},
      {"normal run, variable unset", false, nullptr, built_in},
      {"automated run, variable set", true, TEST_FEED, {TEST_FEED}},
      {"automated run, variable unset", true, nullptr, built_in},
      {"automated run, variable empty", true, "", built_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FeedVariable variable(c.variable);
    const auto config = host_config(HostOptions{.automation = c.automation});
    EXPECT_EQ(config.updater.endpoints, c.endpoints);
  }
}

TEST(HostConfig, AnAutomatedRunKeepsEverythingButTheFeed) {
  const FeedVariable variable(TEST_FEED);
  const auto config = host_config(HostOptions{.automation = true});
  const auto& built_in = app_config();
  EXPECT_EQ(config.updater.pubkey, built_in.updater.pubkey);
  EXPECT_EQ(config.version, built_in.version);
  EXPECT_EQ(config.identifier, built_in.identifier);
  EXPECT_EQ(config.window.url, built_in.window.url);
}

}  // namespace
}  // namespace tallyvane
