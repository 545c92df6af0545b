/*
 * Starts `argv` with fork and execve, its standard output and error on two pipes, reads both until
 * the child closes them, then waits for its exit status. The char* arrays execve gets point into
 * the local copies args and environment, which must outlive the call.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tallyvane::testing {
namespace {

std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Inherited entries keep their order; `extra` comes after them and does not remove an
    // inherited entry of the same name.
    if (text.starts_with("LD_LIBRARY_PATH=") || text.starts_with("NO_COLOR=")) continue;
    env.push_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  // execve needs the nullptr to end each list.
  out.push_back(nullptr);
  return out;
}

// Reads both pipes until the child closes them.
void drain(int out_fd, int err_fd, ProgramOutput& output) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A read of 0 or an error marks that pipe closed; fd -1 makes poll skip it from then on.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

ProgramOutput run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                          const std::vector<std::string>& env) {
  ProgramOutput output;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return output;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return output;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = child_environment(env);
  auto arg_pointers = pointers(args);
  auto env_pointers = pointers(environment);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    // Exit codes 126 and 127 tell a failed chdir from a failed execve.
    if (chdir(folder.c_str()) != 0) _exit(126);
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }
  // Until the parent drops its own write ends, read never sees end of file and drain never
  // returns.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid > 0) drain(out_pipe[0], err_pipe[0], output);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    output.exit_code = WEXITSTATUS(status);
  }
  return output;
}

}  // namespace tallyvane::testing
