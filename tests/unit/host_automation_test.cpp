// What an automated run may change of the built-in configuration, and what
// a normal run keeps whatever the environment says.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtk_host.h"
#include "scoped_env.h"

namespace tallyvane {
namespace {

constexpr const char* FEED_VARIABLE = "TALLYVANE_AUTOMATION_UPDATE_FEED";
constexpr const char* TEST_FEED = "http://127.0.0.1:9/software/tallyvane/latest.json";

TEST(HostConfig, TheUpdateFeedComesFromTheEnvironmentOnlyInAnAutomatedRun) {
  // The built-in list has exactly one feed, which every case except the automated run with a value
  // must keep.
  const auto built_in = app_config().updater.endpoints;
  ASSERT_EQ(built_in.size(), 1u);
  struct Case {
    const char* name;
    bool automation;
    std::optional<std::string> variable;  // none: unset
    std::vector<std::string> endpoints;
  };
  // Only an automated run with a non-empty variable replaces the list; an empty value is treated
  // like an unset one.
  const Case cases[] = {
      {"normal run, variable set", false, TEST_FEED, built_in},
      {"normal run, variable unset", false, std::nullopt, built_in},
      {"automated run, variable set", true, TEST_FEED, {TEST_FEED}},
      {"automated run, variable unset", true, std::nullopt, built_in},
      {"automated run, variable empty", true, "", built_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop, so each case gets its own setting of the variable.
    const testing::ScopedEnv variable(FEED_VARIABLE, c.variable);
    const auto config = host_config(HostOptions{.automation = c.automation});
    EXPECT_EQ(config.updater.endpoints, c.endpoints);
  }
}

// With the feed replaced, the key, version, identifier and window URL still equal the built-in
// ones.
TEST(HostConfig, AnAutomatedRunKeepsEverythingButTheFeed) {
  const testing::ScopedEnv variable(FEED_VARIABLE, TEST_FEED);
  const auto config = host_config(HostOptions{.automation = true});
  const auto& built_in = app_config();
  EXPECT_EQ(config.updater.pubkey, built_in.updater.pubkey);
  EXPECT_EQ(config.version, built_in.version);
  EXPECT_EQ(config.identifier, built_in.identifier);
  EXPECT_EQ(config.window.url, built_in.window.url);
}

}  // namespace
}  // namespace tallyvane
