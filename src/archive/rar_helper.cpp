#include "rar_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "posix_file.h"
#include "rar_unpack.h"
#include "system_resources.h"
#include "text_util.h"
#include "utf8_locale.h"

namespace tallyvane {

namespace {

constexpr const char* kNonsense = "解压进程的报告无法识别";
constexpr int kReportFd = 3;
// How often the helper tells that it is still writing an entry.
constexpr auto kAliveInterval = std::chrono::seconds(1);
// No sound report line comes near this; a longer one is nonsense.
constexpr std::size_t kLongestLine = 1024 * 1024;

// The error of an unpack that did not end with the helper's own word.
Error unpack_failure(const std::string& cause) { return fail("解压文件失败: " + cause); }

// Reads the helper's report line by line as it arrives.
class Report {
 public:
  // False once the report is not what the helper writes.
  bool take(std::string_view bytes) {
    for (const char c : bytes) {
      if (c != '\n') {
        line_.push_back(c);
        if (line_.size() > kLongestLine) sound_ = false;
        continue;
      }
      if (sound_) sound_ = take_line(line_);
      line_.clear();
    }
    return sound_;
  }

  // The helper's verdict: none when the report is not sound or unfinished.
  std::optional<Result<void>> verdict() const {
    if (!sound_ || !line_.empty()) return std::nullopt;
    return verdict_;
  }
  const std::optional<std::string>& last_entry() const { return last_entry_; }
  UnpackNames& names() { return names_; }

 private:
  // A pair of texts, as "renamed" and "refused" carry them.
  static std::optional<std::pair<std::string, std::string>> two_texts(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_string()) {
      return std::nullopt;
    }
    return std::pair(value[0].get<std::string>(), value[1].get<std::string>());
  }

  bool take_line(const std::string& line) {
    if (verdict_) return false;  // nothing follows the verdict
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object() || record.size() != 1) return false;
    const auto member = record.begin();
    const std::string& key = member.key();
    const nlohmann::json& value = member.value();
    const auto texts = two_texts(value);
    if (key == "entry" && value.is_string()) {
      last_entry_ = value.get<std::string>();
    } else if ((key == "unpacked" || key == "passed") && value.is_number_unsigned()) {
      // still at work
    } else if (key == "renamed" && texts) {
      names_.renamed[texts->first] = texts->second;
    } else if (key == "refused" && texts) {
      names_.refused.push_back({texts->first, texts->second});
    } else if (key == "done" && value == true) {
      verdict_ = Result<void>();
    } else if (key == "error" && value.is_string() && !value.get<std::string>().empty()) {
      verdict_ = Result<void>(fail(value.get<std::string>()));
    } else {
      return false;
    }
    return true;
  }

  std::string line_;
  bool sound_ = true;
  std::optional<std::string> last_entry_;
  UnpackNames names_;
  std::optional<Result<void>> verdict_;
};

// posix_spawn's two attribute objects, destroyed with their owner.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Starts the helper with the report pipe's writing end as descriptor 3,
// nothing to read, no other descriptor of ours, no blocked signals, and a
// broken pipe ending it.
Result<pid_t> spawn_helper(const std::vector<std::string>& arguments, int report_fd) {
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, report_fd, kReportFd);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, kReportFd + 1);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
  if (error != 0) return fail(os_error_text(error));
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Tells a helper at work from one that hangs. A helper is at work while it
// reports or uses processor time (a long stretch of data the library must
// decompress without a word, say); one that has done neither for the
// silence limit sleeps, waits for what never comes or was stopped. Its
// processor time is looked at four times a limit while it is silent, so an
// idle helper is stopped at most a quarter of the limit late.
class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  Watchdog(pid_t pid, std::chrono::milliseconds silence_limit) : pid_(pid), limit_(silence_limit) {
    heard();
  }

  // How long to wait for a report before the next look at the helper.
  int wait_ms() const {
    const auto next = std::min(last_work_ + limit_, last_look_ + limit_ / kLooksPerLimit);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }

  // The helper reported something.
  void heard() {
    last_work_ = last_look_ = Clock::now();
    used_ = process_cpu_time(pid_);
  }

  // Looks at the helper once a wait for its report ran out: whether it has
  // now been silent and idle for the limit.
  bool hangs() {
    last_look_ = Clock::now();
    const auto used = process_cpu_time(pid_);
    if (used && used_ && *used > *used_) last_work_ = last_look_;
    used_ = used;
    return last_look_ - last_work_ >= limit_;
  }

 private:
  static constexpr int kLooksPerLimit = 4;

  pid_t pid_;
  std::chrono::milliseconds limit_;
  Clock::time_point last_work_;                   // the last report, or look that found processor time used
  Clock::time_point last_look_;
  std::optional<std::chrono::nanoseconds> used_;  // processor time at the last look
};

enum class Reading { finished, stopped, hung, nonsense };

// Reads the report until the helper closes it. The helper is killed when
// `stop_fd` becomes readable first, when it hangs (Watchdog), or when the
// report turns to nonsense; it is reaped in every case, its status left in
// `status`.
Reading read_report(int report_fd, int stop_fd, std::chrono::milliseconds silence_limit, pid_t pid,
                    Report& report, int& status) {
  std::vector<char> buffer(64 * 1024);
  pollfd watched[] = {{report_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  Watchdog watchdog(pid, silence_limit);
  Reading reading = Reading::finished;
  for (;;) {
    const int ready = poll(watched, 2, watchdog.wait_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (!watchdog.hangs()) continue;
      reading = Reading::hung;
      break;
    }
    if ((watched[1].revents & POLLIN) != 0) {
      reading = Reading::stopped;
      break;
    }
    const ssize_t got = read(report_fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    watchdog.heard();
    if (!report.take(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      reading = Reading::nonsense;
      break;
    }
  }
  if (reading != Reading::finished) kill(pid, SIGKILL);
  status = wait_for(pid);
  return reading;
}

// `text`, and the entry the helper was at, when it named one.
std::string at_entry(std::string text, const std::optional<std::string>& entry) {
  if (entry) text += "，最后一项: " + *entry;
  return text;
}

std::string crash_text(int signal_number, const std::optional<std::string>& entry) {
  const char* description = sigdescr_np(signal_number);
  return at_entry("解压进程异常终止 (信号 " + std::to_string(signal_number) + ": " +
                      (description ? description : "unknown signal") + ")",
                  entry);
}

void write_report_line(const char* key, const nlohmann::json& value) {
  const nlohmann::json record = {{key, value}};
  const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  static_cast<void>(write_all(kReportFd, line));
}

}  // namespace

std::string rar_helper_path() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return (executable.parent_path() / RAR_HELPER_NAME).string();
}

Result<UnpackNames> unpack_rar_in_helper(const std::string& helper, const std::string& archive_path,
                                         const std::string& folder, const UnpackLimits& limits,
                                         int stop_fd, std::chrono::milliseconds silence_limit) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return unpack_failure("无法启动解压进程: " + os_error_text(errno));
  UniqueFd report_fd(pipe_fds[0]);
  UniqueFd helper_end(pipe_fds[1]);
  const auto pid = spawn_helper({helper, std::to_string(getpid()), archive_path, folder,
                                 std::to_string(limits.max_bytes), std::to_string(limits.min_free_bytes)},
                                helper_end.get());
  helper_end.close();
  if (!pid) return unpack_failure("无法启动解压进程: " + pid.error());

  Report report;
  int status = 0;
  const Reading reading = read_report(report_fd.get(), stop_fd, silence_limit, *pid, report, status);
  if (reading == Reading::stopped) return unpack_failure("程序正在退出");
  if (reading == Reading::hung) return unpack_failure(at_entry("解压超时", report.last_entry()));
  if (reading == Reading::nonsense) return unpack_failure(kNonsense);
  if (WIFSIGNALED(status)) return unpack_failure(crash_text(WTERMSIG(status), report.last_entry()));
  const auto verdict = report.verdict();
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!verdict || exit_code != (verdict->ok() ? 0 : 1)) return unpack_failure(kNonsense);
  if (!*verdict) return fail(verdict->error());
  return std::move(report.names());
}

int rar_helper_main(int argc, char** argv) {
  // Ends with the program, which may be killed without warning.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const auto parent = argc == 6 ? whole_number(argv[1]) : std::nullopt;
  const auto max_bytes = argc == 6 ? whole_number(argv[4]) : std::nullopt;
  const auto min_free = argc == 6 ? whole_number(argv[5]) : std::nullopt;
  if (!parent || !max_bytes || !min_free) {
    std::cerr << "usage: " << RAR_HELPER_NAME
              << " <pid> <archive> <folder> <max bytes> <min free bytes>\n"
                 "(started by tallyvane, which reads its report on descriptor 3)\n";
    return 2;
  }
  if (static_cast<std::uint64_t>(getppid()) != *parent) return 2;  // the program is gone
  use_utf8_ctype();
  auto last_line = std::chrono::steady_clock::now();
  // Tells `bytes` under `key`, unless a line went out less than a second ago.
  const auto still_at_work = [&](const char* key, std::uint64_t bytes) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_line < kAliveInterval) return;
    write_report_line(key, bytes);
    last_line = now;
  };
  const RarUnpackWatch watch{
      [&](const std::string& name) {
        write_report_line("entry", name);
        last_line = std::chrono::steady_clock::now();
      },
      [&](std::uint64_t unpacked) { still_at_work("unpacked", unpacked); },
      [&](std::uint64_t passed) { still_at_work("passed", passed); }};
  const auto unpacked = unpack_rar(argv[2], argv[3], UnpackLimits{*max_bytes, *min_free}, watch);
  if (!unpacked) {
    write_report_line("error", unpacked.error());
    return 1;
  }
  for (const auto& [path, name] : unpacked->renamed) {
    write_report_line("renamed", nlohmann::json::array({path, name}));
  }
  for (const auto& entry : unpacked->refused) {
    write_report_line("refused", nlohmann::json::array({entry.name, entry.reason}));
  }
  write_report_line("done", true);
  return 0;
}

}  // namespace tallyvane
