// Runs a check as an ordinary user: permission cases mean nothing to root,
// and the tests often run as root. When the process is root, the check
// runs in a child process that has dropped to the user "nobody".
#pragma once

#include <filesystem>
#include <functional>

namespace tallyvane::testing {

// The answer of `check`, run without root's rights. `shared` (a folder of
// the test) is opened to every user first so the child can reach it.
bool run_unprivileged(const std::filesystem::path& shared, const std::function<bool()>& check);

}  // namespace tallyvane::testing
