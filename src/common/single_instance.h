// One window per data folder. The first start of the program holds a lock
// on "window.lock" in the folder and listens on the Unix socket
// "window.socket" beside it; a later start finds the lock held, hands its
// start-up notification id to the first through the socket and ends, so
// that the running window comes to the front instead of a second one
// opening. The lock alone decides: a later start that cannot reach the
// holder never runs on that folder. A lock dies with its process, so
// nothing a crash leaves behind stops the next start. Needs no session bus:
// it works the same under a bare X server, and runs with their own data
// folders run side by side.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "posix_file.h"

namespace tallyvane {

class WindowClaim {
 public:
  enum class Outcome {
    first,          // this start holds the folder
    handed_over,    // a running start holds it and has been asked to show its window
    not_answering,  // a running start holds it but did not answer within the patience
    unreachable,    // a running start holds it, but a folder stands where it would listen
    unclaimed,      // the lock cannot be had at all: this start runs on its own
  };

  // Claims `folder`, which must exist. While the holder is starting,
  // ending or busy (its lock held, its socket not answering), tries again
  // for up to `patience`; no step of a try waits past it.
  static WindowClaim claim(const std::filesystem::path& folder, const std::string& startup_id,
                           std::chrono::milliseconds patience = std::chrono::seconds(5));

  // A claim that holds nothing (Outcome::unclaimed), for a start that has
  // no folder to claim.
  explicit WindowClaim(Outcome outcome) : outcome_(outcome) {}

  Outcome outcome() const { return outcome_; }
  // The socket's path in the folder ("window.socket"); empty when no lock
  // was tried (Outcome::unclaimed).
  const std::filesystem::path& socket_path() const { return socket_path_; }

  // For the first start: calls `present` with the start-up notification id
  // of each later start (empty when it had none), on a thread of the claim,
  // until stop(). Later starts are heard side by side: one that is slow to
  // send its id delays no other.
  void listen(std::function<void(const std::string& startup_id)> present);
  // Stops listening; a later start then waits for this process to end.
  void stop();

  ~WindowClaim();
  WindowClaim(WindowClaim&&) = default;
  WindowClaim& operator=(WindowClaim&&) = delete;

 private:
  Outcome outcome_;
  UniqueFd lock_;
  std::filesystem::path socket_path_;
  UniqueFd socket_;  // listening, for the first start
  // The socket's file as bound: what stop() may remove. A claim moved from
  // holds none.
  std::unique_ptr<const struct stat> socket_file_;
  UniqueFd stop_;  // the writing end of the pipe that stops the listener
  std::thread listener_;
};

}  // namespace tallyvane
