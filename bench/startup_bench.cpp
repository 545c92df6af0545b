// Start-up of the desktop program: from process start to the first answer
// the page receives, and the memory of the program and its web processes
// once idle. Needs a display (run under xvfb-run when there is none):
//   xvfb-run -a build/bin/startup_bench [runs]
// The parent starts itself as a child per run; the child shows a small page
// that asks get_changelog at once, again after 3 s idle, then exits.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "auth.h"
#include "gtk_host.h"
#include "lib.h"
#include "page_store.h"

namespace {

using namespace tallyvane;
using Clock = std::chrono::steady_clock;

// The page loads its script as a module, which is what lets the script below use await at its top
// level.
const unsigned char PAGE[] =
    "<!doctype html><meta charset=utf-8><title>bench</title>"
    "<script type=module src=/bench.js></script><body>bench";
// The first get_changelog marks start-up for the parent, the second, after 3 s idle, makes the
// child report memory, and the last asks the host to exit with code 0.
const unsigned char SCRIPT[] =
    "const host = window.__TALLYVANE_HOST__;\n"
    "await host.invoke('get_changelog');\n"
    "await new Promise((resolve) => setTimeout(resolve, 3000));\n"
    "await host.invoke('get_changelog');\n"
    "await host.invoke('plugin:process|exit', { code: 0 });\n";
// sizeof minus 1 leaves out each array's terminating NUL, so only the text itself is served.
const EmbeddedAsset ASSETS[] = {{"/index.html", PAGE, sizeof PAGE - 1},
                                {"/bench.js", SCRIPT, sizeof SCRIPT - 1}};

// Takes the first line starting with `key` and parses the number after it; atol skips the padding,
// so "VmRSS:   51234 kB" gives 51234, and a missing file or key gives 0.
long field_kb(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

// The process and every process below it.
std::vector<int> process_tree(int root) {
  // Maps each parent pid to its children, built from every all-digit entry under /proc.
  std::map<int, std::vector<int>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // The command name in stat is in parentheses and may itself hold spaces or ')', so the search
    // starts from the last ')'; a process gone before its stat was read leaves empty text and is
    // skipped.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    // Skips the ") " so the stream starts at the state letter, followed by the parent pid.
    std::istringstream rest(text.substr(close + 2));
    char state;
    int parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<int> tree{root};
  // The vector grows while it is walked, which gives a breadth-first walk; an index is used
  // because push_back can invalidate iterators.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (int child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

// Child: the host with the bench page; reports to `report` (a pipe).
int child(int argc, char** argv, FILE* report) {
  setenv("SPDLOG_LEVEL", "warn", 1);
  int calls = 0;
  const auto host = make_gtk_host(argc, argv, {}, ASSETS);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  auto auth = AuthStateManager::create();
  TaskThreads tasks;
  const auto store = PageStore::open(std::nullopt, std::nullopt);
  Dispatcher dispatcher(**host, **auth, tasks, *store);
  const auto exit = (*host)->run_event_loop(
      [&](const std::string& name, const nlohmann::json& args, Responder respond) {
        const bool taken = dispatcher.dispatch_command(name, args, std::move(respond));
        // The first call only signals that an answer went out; every later call sums RSS and PSS
        // over this process and all its descendants, the web processes included.
        if (++calls == 1) {
          std::fprintf(report, "answered\n");
        } else {
          long rss = 0, pss = 0;
          for (int pid : process_tree(getpid())) {
            const auto proc = "/proc/" + std::to_string(pid);
            rss += field_kb(proc + "/status", "VmRSS:");
            pss += field_kb(proc + "/smaps_rollup", "Pss:");
          }
          std::fprintf(report, "memory %ld %ld\n", rss, pss);
        }
        // The stream from fdopen on a pipe is buffered, so without this flush the parent would
        // only see the lines when the child ends.
        std::fflush(report);
        return taken;
      });
  return exit ? exit->code : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: argv[2] is the pipe's write end, inherited across exec.
  if (argc > 2 && std::string(argv[1]) == "--child") {
    return child(argc, argv, fdopen(std::atoi(argv[2]), "w"));
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> startups;
  for (int run = 0; run < runs; ++run) {
    int channel[2];
    if (pipe(channel) != 0) return 1;
    // The clock starts before fork, so the time covers fork, exec and the child's whole start.
    const auto started = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      close(channel[0]);
      const std::string fd = std::to_string(channel[1]);
      // Runs this same binary again; _exit(127) is reached only if exec fails and skips the
      // parent's exit handlers and stdio buffers.
      execl("/proc/self/exe", argv[0], "--child", fd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // With the parent's write end closed, fgets sees end of file once the child closes its end.
    close(channel[1]);
    FILE* report = fdopen(channel[0], "r");
    char line[256];
    while (std::fgets(line, sizeof line, report)) {
      const std::string text(line);
      if (text == "answered\n") {
        const std::chrono::duration<double> elapsed = Clock::now() - started;
        startups.push_back(elapsed.count());
        std::printf("run %d: first answer after %.3f s\n", run + 1, elapsed.count());
      } else if (text.rfind("memory ", 0) == 0) {
        long rss = 0, pss = 0;
        std::sscanf(line, "memory %ld %ld", &rss, &pss);
        std::printf("run %d: idle memory, program and web processes: RSS %.1f MiB, PSS %.1f MiB\n",
                    run + 1, rss / 1024.0, pss / 1024.0);
      }
    }
    std::fclose(report);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  // Empty when no run ever answered.
  if (startups.empty()) return 1;
  std::sort(startups.begin(), startups.end());
  // For 5 runs the median is index 2, the middle one; with an even count it is the upper of the
  // two middle values.
  std::printf("first answer: median %.3f s, best %.3f s, worst %.3f s (goal < 0.5 s)\n",
              startups[startups.size() / 2], startups.front(), startups.back());
  return 0;
}
