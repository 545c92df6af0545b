// Self-update of the installed program: the feed's manifest is fetched and
// its version compared with the running one; the offered package is
// downloaded into a private temporary folder, its minisign signature checked
// against the built-in public key, and only then unpacked beside the
// installed tree and swapped in for it. Knows nothing of the window system.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "responder.h"
#include "result.h"
#include "worker_pool.h"

namespace tallyvane {

// This build's key in the manifest's "platforms".
inline constexpr std::string_view UPDATE_PLATFORM = "linux-x86_64";
// The event that carries the download's progress to the page.
inline constexpr const char* UPDATE_PROGRESS_EVENT = "updater-progress";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers after "-"
};

// "1.6.3", "2.0.0-rc.1+build.7"; one leading "v" is allowed and build
// metadata is read but plays no part in comparisons.
Result<SemVer> parse_semver(std::string_view text);
// Precedence of semantic versions: negative when `a` is older than `b`,
// zero when equal, positive when newer.
int compare_semver(const SemVer& a, const SemVer& b);

struct UpdateSettings {
  std::string endpoint;         // the manifest's address
  std::string pubkey;           // base64 of a minisign public key file
  std::string current_version;  // the running program's version
  std::filesystem::path install_root;  // the tree an update replaces; empty: none
  std::filesystem::path executable;    // the program, relative to install_root
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
  std::uint64_t max_unpacked_bytes = std::uint64_t{2} << 30;
};

// The settings for a program started from `executable` (absolute) inside an
// installed tree "<root>/bin/<program>"; anywhere else no tree is replaced.
UpdateSettings update_settings(std::string endpoint, std::string pubkey, std::string current_version,
                               const std::filesystem::path& executable);

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;  // the manifest's "pub_date" as written
  std::string body;                 // the release notes, plain text
  std::string url;                  // of this platform's package
  std::string signature;            // the package's .minisig text
};

// What the page sees of an offer: "version", "currentVersion", "date", "body".
nlohmann::json offer_json(const UpdateOffer& offer);

// Reads a manifest; nothing when its version is not newer than `current_version`.
Result<std::optional<UpdateOffer>> parse_manifest(std::string_view text,
                                                  const std::string& current_version);
// Fetches and reads the manifest at the settings' endpoint. `cancel`, when
// set, stops the fetch.
Result<std::optional<UpdateOffer>> check_for_update(const UpdateSettings& settings,
                                                    const std::atomic<bool>* cancel = nullptr);

struct DownloadEvent {
  enum class Kind { started, progress, finished };
  Kind kind = Kind::started;
  std::optional<std::uint64_t> content_length;  // started: when the server gave it
  std::uint64_t chunk_length = 0;               // progress
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

// {"event": "Started", "data": {"contentLength": n or null}},
// {"event": "Progress", "data": {"chunkLength": n}}, {"event": "Finished"}.
nlohmann::ordered_json download_event_json(const DownloadEvent& event);

// Checks `file` against a minisign signature (prehashed or legacy form) and
// its trusted comment, made by the key in `pubkey_base64`.
Result<void> verify_signature(std::string_view pubkey_base64, std::string_view minisig_text,
                              const std::filesystem::path& file);

// Unpacks a .tar.gz into the existing empty folder `destination`. Refuses
// names that are absolute or climb out, links that do not point down into
// the tree, device files and pipes, and more than `max_bytes` of content.
Result<void> unpack_package(const std::filesystem::path& archive,
                            const std::filesystem::path& destination, std::uint64_t max_bytes);

// Unpacks a verified package beside the installed tree and swaps it in for
// that tree in one step; the old tree is then removed.
Result<void> install_package(const UpdateSettings& settings, const std::filesystem::path& package);

// Downloads the offered package, verifies it, then installs it. `cancel`,
// when set, stops a download under way.
Result<void> download_and_install(const UpdateSettings& settings, const UpdateOffer& offer,
                                  const DownloadListener& listener,
                                  const std::atomic<bool>* cancel = nullptr);

// The page's update service: checks and installs on a thread of its own and
// answers through the responders from there. The offer of the last check is
// what download_and_install installs.
class Updater {
 public:
  using Emit = std::function<void(const nlohmann::ordered_json& payload)>;

  explicit Updater(UpdateSettings settings);
  // Stops a check or download under way and waits for the updater's thread.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Answers the offer as JSON, or null when the running version is the newest.
  void check(Responder respond);
  // Emits the download events, then answers null once the update is installed.
  void download_and_install(Emit emit, Responder respond);

 private:
  const UpdateSettings settings_;
  std::mutex mutex_;
  std::optional<UpdateOffer> pending_;
  std::atomic<bool> cancel_{false};
  WorkerPool worker_{1};  // last: its jobs use the members above
};

}  // namespace tallyvane
