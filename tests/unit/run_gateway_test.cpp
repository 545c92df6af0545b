// Which gateway a run talks to: the built-in one, unless an automated run
// names a loopback stand-in.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "auth.h"
#include "lib.h"
#include "scoped_env.h"

namespace tallyvane {
namespace {

const std::string BUILT_IN(GATEWAY_BASE_URL);

TEST(RunGateway, BuiltInAddressIsHttps) { EXPECT_EQ(BUILT_IN.rfind("https://", 0), 0u); }

struct GatewayCase {
  std::optional<std::string> variable;  // none: unset
  bool automation;
  std::string expected;
};

class RunGatewayTable : public ::testing::TestWithParam<GatewayCase> {};

TEST_P(RunGatewayTable, OnlyAnAutomatedRunTakesALoopbackStandIn) {
  const auto& param = GetParam();
  const testing::ScopedEnv variable(AUTOMATION_GATEWAY_ENV, param.variable);
  EXPECT_EQ(run_auth_settings(param.automation).gateway_base_url, param.expected)
      << param.variable.value_or("(unset)") << " automation=" << param.automation;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunGatewayTable,
    ::testing::Values(
        // A normal run never reads the variable, whatever it holds.
        GatewayCase{"http://127.0.0.1:8080", false, BUILT_IN},
        GatewayCase{"https://elsewhere.example", false, BUILT_IN},
        GatewayCase{std::nullopt, false, BUILT_IN},
        // An automated run without the variable keeps the built-in address.
        GatewayCase{std::nullopt, true, BUILT_IN},
        GatewayCase{"", true, BUILT_IN},
        GatewayCase{"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
        // Nothing but a loopback address with a port is taken.
        GatewayCase{"http://127.0.0.1:8080/path", true, BUILT_IN},
        GatewayCase{"http://127.0.0.1", true, BUILT_IN},
        GatewayCase{"http://127.0.0.1.evil.example:80", true, BUILT_IN},
        GatewayCase{"http://10.0.0.1:8080", true, BUILT_IN},
        GatewayCase{"https://gateway.elsewhere.example", true, BUILT_IN},
        GatewayCase{"http://127.0.0.1:8080\n", true, BUILT_IN}));

}  // namespace
}  // namespace tallyvane
