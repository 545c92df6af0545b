// One window per data folder: a later start hands over to the first and
// ends; a first start that ended, was killed, or is ending leaves the
// folder to the next; folders of their own do not meet. The lock alone
// decides: whatever stands at the socket's name, however slow the other
// callers, and however stuck the first start, a later start never takes a
// held folder and never waits past its patience.
#include "single_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace tallyvane {

// Outcomes by name in failure messages.
void PrintTo(WindowClaim::Outcome outcome, std::ostream* out) {
  constexpr const char* names[] = {"first", "handed_over", "not_answering", "unreachable", "unclaimed"};
  *out << names[static_cast<int>(outcome)];
}

namespace {

namespace fs = std::filesystem;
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

// A connection to the socket in `folder` as any local program could make
// it, without blocking: no descriptor when the connect failed, with the
// error number.
struct Connection {
  UniqueFd fd;
  int error = 0;
};
Connection connect_to(const fs::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = (folder / "window.socket").native();
  std::memcpy(address.sun_path, path.c_str(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {{}, errno};
  return {std::move(fd)};
}

// The same, trying again while the first start's queue is full (it takes
// the connections made so far a moment later).
UniqueFd connect_when_taken(const fs::path& folder) {
  for (int i = 0; i < 1000; ++i) {
    auto connection = connect_to(folder);
    if (connection.error != EAGAIN) return std::move(connection.fd);
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// A first start, listening, in a process of its own; killed with the test.
class FirstStartInChild {
 public:
  explicit FirstStartInChild(const fs::path& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      auto claim = WindowClaim::claim(folder, "");
      claim.listen([](const std::string&) {});
      const char word = claim.outcome() == Outcome::first ? 'y' : 'n';
      if (::write(ready[1], &word, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char word = 0;
    first_ = ::read(ready[0], &word, 1) == 1 && word == 'y';
    ::close(ready[0]);
  }
  ~FirstStartInChild() { end(SIGKILL); }

  bool first() const { return first_; }
  // Stops it, and returns once it is stopped.
  void stop() const {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    ::waitpid(pid_, &status, WUNTRACED);
  }
  void go_on() const { ::kill(pid_, SIGCONT); }
  void end(int number) {
    if (pid_ <= 0) return;
    ::kill(pid_, number);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool first_ = false;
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
  fs::create_directories(folder);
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
  FirstStartInChild killed(folder.path());
  ASSERT_TRUE(killed.first());
  killed.end(SIGKILL);
  ASSERT_TRUE(fs::exists(folder.path() / "window.socket"));

  Presented presented;
  auto first = WindowClaim::claim(folder.path(), "");
  ASSERT_EQ(first.outcome(), Outcome::first);
  first.listen(presented.recorder());
  EXPECT_EQ(WindowClaim::claim(folder.path(), "after").outcome(), Outcome::handed_over);
  EXPECT_EQ(presented.taken(), std::vector<std::string>{"after"});
}

TEST(WindowClaim, AFirstStartThatNeverAnswersKeepsTheFolder) {
  ScratchDir folder;
  // Holds the folder, but never listens.
  const auto silent = WindowClaim::claim(folder.path(), "");
  ASSERT_EQ(silent.outcome(), Outcome::first);
  const auto later = WindowClaim::claim(folder.path(), "", 100ms);
  EXPECT_EQ(later.outcome(), Outcome::not_answering);
  EXPECT_EQ(later.socket_path(), folder.path() / "window.socket");
}

// Whatever stands at the socket's name but a folder is the holder's to
// replace; what a link points to is not touched.
TEST(WindowClaim, TheHolderReplacesWhatStandsAtTheSocketsName) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& name, const fs::path& elsewhere)> make;
  };
  const Case cases[] = {
      {"a stray file", [](const fs::path& name, const fs::path&) { std::ofstream(name) << "left by someone"; }},
      {"a dangling link", [](const fs::path& name, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere / "gone", name);
       }},
      {"a link to a file of the user's", [](const fs::path& name, const fs::path& elsewhere) {
         std::ofstream(elsewhere / "notes.txt") << "keep me";
         fs::create_symlink(elsewhere / "notes.txt", name);
       }},
      {"a FIFO", [](const fs::path& name, const fs::path&) { ::mkfifo(name.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir folder, elsewhere;
    c.make(folder.path() / "window.socket", elsewhere.path());
    const auto around = [&] {
      std::vector<fs::path> names;
      for (const auto& entry : fs::directory_iterator(elsewhere.path())) names.push_back(entry.path());
      return names;
    };
    const auto before = around();

    Presented presented;
    auto first = WindowClaim::claim(folder.path(), "");
    ASSERT_EQ(first.outcome(), Outcome::first);
    first.listen(presented.recorder());
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(folder.path() / "window.socket")));
    EXPECT_EQ(WindowClaim::claim(folder.path(), "past it", 5s).outcome(), Outcome::handed_over);
    EXPECT_EQ(presented.taken(), std::vector<std::string>{"past it"});
    EXPECT_EQ(around(), before);
    if (fs::exists(elsewhere.path() / "notes.txt")) {
      EXPECT_EQ(testing::read_file(elsewhere.path() / "notes.txt"), "keep me");
    }
  }
}

// A folder may hold the user's files: it stays, the holder still runs, and
// a later start says what is in the way instead of taking the folder.
TEST(WindowClaim, AFolderAtTheSocketsNameIsLeftAloneAndToldByLaterStarts) {
  ScratchDir folder;
  const auto name = folder.path() / "window.socket";
  fs::create_directory(name);
  std::ofstream(name / "kept.txt") << "mine";

  auto first = WindowClaim::claim(folder.path(), "");
  ASSERT_EQ(first.outcome(), Outcome::first);
  first.listen([](const std::string&) {});
  const auto later = WindowClaim::claim(folder.path(), "", 300ms);
  EXPECT_EQ(later.outcome(), Outcome::unreachable);
  EXPECT_EQ(later.socket_path(), name);
  first.stop();
  EXPECT_EQ(testing::read_file(name / "kept.txt"), "mine");
}

// Local programs that connect and then send nothing, or a byte now and
// then, hold up no later start: the first answers it beside them, and
// drops them unanswered at their own deadline.
TEST(WindowClaim, SilentOrDrippingCallersDelayNoLaterStart) {
  ScratchDir folder;
  Presented presented;
  auto first = WindowClaim::claim(folder.path(), "");
  ASSERT_EQ(first.outcome(), Outcome::first);
  first.listen(presented.recorder());

  // Heard one at a time, ten silent callers would cost ten seconds, past
  // the patience.
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(connect_when_taken(folder.path()));
    ASSERT_TRUE(silent.back());
  }
  EXPECT_EQ(WindowClaim::claim(folder.path(), "behind the silent ones", 5s).outcome(), Outcome::handed_over);

  // One that sends a byte every 0.9 s and never ends its side: waited on
  // part by part, it would hold the first start for as long as it goes on.
  UniqueFd dripping = connect_when_taken(folder.path());
  ASSERT_TRUE(dripping);
  std::atomic<int> dripped = 0;
  std::atomic<bool> done = false;
  std::thread dripper([&] {
    while (!done) {
      ::send(dripping.get(), "x", 1, MSG_NOSIGNAL);
      ++dripped;
      std::this_thread::sleep_for(900ms);
    }
  });
  while (dripped == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(WindowClaim::claim(folder.path(), "beside the dripping one", 5s).outcome(), Outcome::handed_over);
  done = true;
  dripper.join();
  EXPECT_EQ(presented.taken(), (std::vector<std::string>{"behind the silent ones", "beside the dripping one"}));
}

// A stopped first start answers nothing and takes no connection: its queue
// fills. Later starts neither take the folder nor block on it; once it goes
// on, it answers again.
TEST(WindowClaim, AStoppedFirstStartBlocksNoLaterStart) {
  ScratchDir folder;
  FirstStartInChild stopped(folder.path());
  ASSERT_TRUE(stopped.first());
  stopped.stop();

  auto later = std::async(std::launch::async, [&] {
    std::vector<Outcome> outcomes;
    for (int i = 0; i < 10; ++i) outcomes.push_back(WindowClaim::claim(folder.path(), "", 200ms).outcome());
    return outcomes;
  });
  // Blocked, they would wait for as long as it stays stopped: the bound is
  // a generous one for a loaded machine, not a measure.
  const bool returned = later.wait_for(60s) == std::future_status::ready;
  if (!returned) stopped.end(SIGKILL);  // lets blocked connects fail, so that the test ends
  ASSERT_TRUE(returned) << "a later start blocked while the first was stopped";
  EXPECT_EQ(later.get(), std::vector<Outcome>(10, Outcome::not_answering));
  // The case above includes a full queue: a connect now fails at once.
  EXPECT_EQ(connect_to(folder.path()).error, EAGAIN);

  stopped.go_on();
  EXPECT_EQ(WindowClaim::claim(folder.path(), "", 5s).outcome(), Outcome::handed_over);
}

// The holder removes the socket at its end only while it is its own: a
// holder of a lock file put in place of its one (the folder's files were
// deleted while it ran) keeps answering at that name.
TEST(WindowClaim, AnEndingHolderRemovesItsOwnSocketOnly) {
  ScratchDir folder;
  const auto name = folder.path() / "window.socket";
  {
    auto alone = WindowClaim::claim(folder.path(), "");
    alone.listen([](const std::string&) {});
    ASSERT_TRUE(fs::is_socket(fs::symlink_status(name)));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(name)));

  auto earlier = std::make_unique<WindowClaim>(WindowClaim::claim(folder.path(), ""));
  ASSERT_EQ(earlier->outcome(), Outcome::first);
  earlier->listen([](const std::string&) {});
  fs::remove(folder.path() / "window.lock");
  Presented presented;
  auto other = WindowClaim::claim(folder.path(), "");
  ASSERT_EQ(other.outcome(), Outcome::first);
  other.listen(presented.recorder());

  earlier.reset();
  ASSERT_TRUE(fs::is_socket(fs::symlink_status(name)));
  EXPECT_EQ(WindowClaim::claim(folder.path(), "to the other").outcome(), Outcome::handed_over);
  EXPECT_EQ(presented.taken(), std::vector<std::string>{"to the other"});
}

}  // namespace
}  // namespace tallyvane
