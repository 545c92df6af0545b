/*
 * As root, forks a child that drops to group and user kNobody, runs the check and reports its
 * answer through the exit code; otherwise runs the check in place.
 */
#include "unprivileged.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallyvane::testing {

namespace {
constexpr uid_t kNobody = 65534;
}

bool run_unprivileged(const std::filesystem::path& shared, const std::function<bool()>& check) {
  if (geteuid() != 0) return check();
  chmod(shared.c_str(), 0755);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // setgid must come first: once the user is no longer root, changing the group is refused.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tallyvane::testing
