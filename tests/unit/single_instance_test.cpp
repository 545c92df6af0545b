// One window per data folder: a later start hands over to the first and
// ends; a first start that ended, was killed, or is ending leaves the
// folder to the next; folders of their own do not meet.
#include "single_instance.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using Outcome = WindowClaim::Outcome;
using testing::ScratchDir;

// The start-up ids that reached the first start, in order.
struct Presented {
  std::mutex mutex;
  std::vector<std::string> ids;

  std::function<void(const std::string&)> recorder() {
    return [this](const std::string& id) {
      std::lock_guard lock(mutex);
      ids.push_back(id);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return ids;
  }
};

TEST(WindowClaim, ALaterStartHandsItsStartupIdToTheFirstAndEnds) {
  ScratchDir folder;
  Presented presented;
  auto first = WindowClaim::claim(folder.path(), "");
  ASSERT_EQ(first.outcome(), Outcome::first);
  first.listen(presented.recorder());

  EXPECT_EQ(WindowClaim::claim(folder.path(), "desktop-start-7_TIME1234").outcome(), Outcome::handed_over);
  EXPECT_EQ(WindowClaim::claim(folder.path(), "").outcome(), Outcome::handed_over);
  EXPECT_EQ(presented.taken(), (std::vector<std::string>{"desktop-start-7_TIME1234", ""}));

  // Another data folder is another window.
  ScratchDir other;
  EXPECT_EQ(WindowClaim::claim(other.path(), "").outcome(), Outcome::first);
}

TEST(WindowClaim, AFolderTooLongForASocketAddressIsClaimedAndHandedOverAllTheSame) {
  ScratchDir scratch;
  // Far beyond the hundred-odd bytes a socket address holds.
  const auto folder = scratch.path() / std::string(120, 'd') / std::string(120, 'e');
  std::filesystem::create_directories(folder);
  Presented presented;
  auto first = WindowClaim::claim(folder, "");
  ASSERT_EQ(first.outcome(), Outcome::first);
  first.listen(presented.recorder());

  EXPECT_EQ(WindowClaim::claim(folder, "long-folder-start").outcome(), Outcome::handed_over);
  EXPECT_EQ(presented.taken(), std::vector<std::string>{"long-folder-start"});
}

TEST(WindowClaim, AFirstStartThatEndedOrIsEndingLeavesTheFolderToTheNext) {
  ScratchDir folder;
  {
    auto ended = WindowClaim::claim(folder.path(), "");
    ended.listen([](const std::string&) {});
  }
  auto ending = std::make_unique<WindowClaim>(WindowClaim::claim(folder.path(), ""));
  ASSERT_EQ(ending->outcome(), Outcome::first);
  ending->listen([](const std::string&) {});
  // Its window is gone, its process not yet: a start meanwhile waits for
  // the end instead of handing over to a window that is no more.
  ending->stop();
  auto next = std::async(std::launch::async, [&] { return WindowClaim::claim(folder.path(), "").outcome(); });
  ASSERT_EQ(next.wait_for(300ms), std::future_status::timeout);
  ending.reset();
  EXPECT_EQ(next.get(), Outcome::first);
}

TEST(WindowClaim, AKilledFirstStartLeavesNothingThatStopsTheNext) {
  ScratchDir folder;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto claim = WindowClaim::claim(folder.path(), "");
    claim.listen([](const std::string&) {});
    const char word = claim.outcome() == Outcome::first ? 'y' : 'n';
    if (::write(ready[1], &word, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char word = 0;
  ASSERT_EQ(::read(ready[0], &word, 1), 1);
  EXPECT_EQ(word, 'y');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(folder.path() / "window.socket"));

  Presented presented;
  auto first = WindowClaim::claim(folder.path(), "");
  ASSERT_EQ(first.outcome(), Outcome::first);
  first.listen(presented.recorder());
  EXPECT_EQ(WindowClaim::claim(folder.path(), "after").outcome(), Outcome::handed_over);
  EXPECT_EQ(presented.taken(), std::vector<std::string>{"after"});
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(WindowClaim, AFirstStartThatNeverAnswersLetsTheNextRunOnItsOwn) {
  ScratchDir folder;
  // Holds the folder, but never listens.
  const auto silent = WindowClaim::claim(folder.path(), "");
  ASSERT_EQ(silent.outcome(), Outcome::first);
  EXPECT_EQ(WindowClaim::claim(folder.path(), "", 100ms).outcome(), Outcome::unclaimed);
}

}  // namespace
}  // namespace tallyvane
