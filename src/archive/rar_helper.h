// The RAR helper: a small program installed beside the desktop program. It
// unpacks one RAR archive into a folder the program made and reports back
// over a pipe, so that a crash of the UnRAR library on a hostile archive
// ends the helper and never the program.
//
// Command line: <helper> <program's pid> <archive> <folder> <max bytes>
// <min free bytes>. Report, on descriptor 3, one JSON object per line:
// {"entry": name} before each entry; about once a second, {"unpacked":
// bytes} while an entry is written and {"passed": bytes} while the library
// decompresses an entry that is passed over (in a solid archive it must, to
// reach the next one); then {"renamed": [path relative to the
// folder, name in the archive]} for each file or folder written under
// another name and {"refused": [name, reason]} for each entry not
// unpacked, and last one {"done": true} or {"error": text}, after which the
// helper exits with 0 or 1.
#pragma once

#include <chrono>
#include <string>

#include "result.h"
#include "unpack_budget.h"
#include "unpack_paths.h"

namespace tallyvane {

inline constexpr const char* RAR_HELPER_NAME = "tallyvane-rar";

// The helper beside the running executable.
std::string rar_helper_path();

// How long the helper may stay silent and idle (using no processor time)
// while it unpacks: it is then taken to hang, wait for ever or have been
// stopped, and is killed. A silent helper that works is waited for.
inline constexpr std::chrono::milliseconds RAR_HELPER_SILENCE_LIMIT = std::chrono::seconds(60);

// Runs `helper` over the archive and waits for its report, killing it as
// soon as `stop_fd` becomes readable or once it has been silent and idle
// for `silence_limit` (which only tests shorten). Answers what the helper told
// of the entries' names. Fails with the helper's own error text, or with
// "解压文件失败: " and why no sound report came: the helper could not
// start, crashed or was killed, hung ("解压超时"), or reported
// something else than the above.
Result<UnpackNames> unpack_rar_in_helper(const std::string& helper, const std::string& archive_path,
                                         const std::string& folder, const UnpackLimits& limits,
                                         int stop_fd,
                                         std::chrono::milliseconds silence_limit = RAR_HELPER_SILENCE_LIMIT);

// The helper's main().
int rar_helper_main(int argc, char** argv);

}  // namespace tallyvane
