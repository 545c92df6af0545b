#include "rar_unpack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <optional>
#include <vector>

#ifndef _UNIX
#define _UNIX
#endif
#include <unrar/dll.hpp>

#include "path_text.h"
#include "rar_layout.h"
#include "text_decoding.h"
#include "text_util.h"
#include "unpack_paths.h"

namespace tallyvane {

namespace {

enum class RarStep { open, header, process };

std::string rar_error_text(int code, RarStep step) {
  switch (code) {
    case ERAR_END_ARCHIVE: return "Archive end";
    case ERAR_NO_MEMORY: return "Not enough memory";
    case ERAR_BAD_DATA:
      return step == RarStep::open     ? "Archive header damaged"
             : step == RarStep::header ? "File header damaged"
                                       : "File CRC error";
    case ERAR_BAD_ARCHIVE: return "Not a RAR archive";
    case ERAR_UNKNOWN_FORMAT:
      return step == RarStep::open ? "Unknown encryption" : "Unknown archive format";
    case ERAR_EOPEN:
      return step == RarStep::process ? "Could not open next volume" : "Could not open archive";
    case ERAR_ECREATE: return "Could not create file";
    case ERAR_ECLOSE: return "Could not close file";
    case ERAR_EREAD: return "Read error";
    case ERAR_EWRITE: return "Write error";
    case ERAR_SMALL_BUF: return "Archive comment was truncated to fit to buffer";
    case ERAR_MISSING_PASSWORD: return "Password for encrypted archive not specified";
    case ERAR_EREFERENCE: return "Cannot open file source for reference record";
    case ERAR_BAD_PASSWORD: return "Wrong password was specified";
    default: return "Unknown error";
  }
}

// UnRAR's wide names are UTF-32 code points on this platform.
std::wstring to_wide(const std::string& text) {
  const std::u32string codes = decode_utf8(decode_utf8_lossy(text));
  return std::wstring(codes.begin(), codes.end());
}

// An entry name as text; code points that cannot be encoded become U+FFFD.
std::string from_wide(const wchar_t* wide, std::size_t length) {
  std::u32string codes;
  for (std::size_t i = 0; i < length; ++i) {
    auto code = static_cast<char32_t>(wide[i]);
    if (!is_scalar_value(code)) code = 0xFFFD;
    codes.push_back(code);
  }
  return encode_utf8(codes);
}

// An entry's name as text, and why the entry is not unpacked, if it is not.
struct EntryName {
  std::string text;
  std::optional<std::string> refusal;
};

// A stored name as text, with "/" between folders as the library makes it:
// format 4 separates with "\\" (decoded first, as a GBK character may end
// in that byte), and a "\\" from Windows in format 5 becomes "_".
std::string text_of(const RarStoredName& stored) {
  std::string text = stored.utf8 ? stored.bytes : decode_entry_name(stored.bytes);
  if (!stored.utf8 || stored.from_windows) {
    std::replace(text.begin(), text.end(), '\\', stored.utf8 ? '_' : '/');
  }
  return text;
}

// The name from what the archive stores, when the walk of its chain read it:
// the library would hand over a name that is not UTF-8 empty or cut short,
// and a legacy one garbled. Otherwise the library's name, which holds no
// more than the 1,023 characters it keeps (it may leave them unterminated).
EntryName entry_name(const RARHeaderDataEx& header, const RarStoredName* stored) {
  if (stored && stored->cut) return {decode_utf8_lossy(text_of(*stored)), REFUSED_NAME_TOO_LONG};
  if (stored && stored->utf8 && !is_valid_utf8(stored->bytes)) {
    return {decode_utf8_lossy(stored->bytes), REFUSED_UNREADABLE_NAME};
  }
  constexpr std::size_t kKept = sizeof(RARHeaderDataEx::FileNameW) / sizeof(wchar_t) - 1;
  const std::size_t length = wcsnlen(header.FileNameW, kKept + 1);
  std::string text = stored ? text_of(*stored) : from_wide(header.FileNameW, std::min(length, kKept));
  if (!stored && length == 0) return {std::move(text), REFUSED_UNREADABLE_NAME};
  if (!stored && length >= kKept) return {std::move(text), REFUSED_NAME_TOO_LONG};
  auto refusal = refusal_of(text);
  return {std::move(text), std::move(refusal)};
}

// What the library's callback may change: the bytes decompressed so far
// (the budget counts them, written or passed over), the bytes passed over
// so far, and why it stopped the unpack, once it has.
struct Unpacking {
  UnpackBudget budget;
  const RarUnpackWatch& watch;
  bool passing_over = false;  // the data the library hands over is not written
  std::uint64_t passed = 0;
  std::optional<std::string> refusal = std::nullopt;
};

// Goes on when UnRAR merely moves to the next volume, stops when it would
// have to ask for one, never gives a password, and stops once the unpacked
// data passes the bound.
int CALLBACK rar_callback(UINT message, LPARAM user_data, LPARAM, LPARAM p2) {
  switch (message) {
    case UCM_CHANGEVOLUME:
    case UCM_CHANGEVOLUMEW: return p2 == RAR_VOL_NOTIFY ? 0 : -1;
    case UCM_NEEDPASSWORD:
    case UCM_NEEDPASSWORDW: return -1;
    case UCM_PROCESSDATA: {
      auto& unpacking = *reinterpret_cast<Unpacking*>(user_data);
      const auto bytes = static_cast<std::uint64_t>(p2);
      auto taken = unpacking.passing_over ? unpacking.budget.pass(bytes) : unpacking.budget.take(bytes);
      if (!taken) {
        unpacking.refusal = taken.error();
        return -1;
      }
      if (unpacking.passing_over) {
        unpacking.passed += bytes;
        unpacking.watch.passed(unpacking.passed);
      } else {
        unpacking.watch.unpacked(unpacking.budget.taken() - unpacking.passed);
      }
      return 0;
    }
    default: return 0;
  }
}

struct RarCloser {
  void operator()(void* handle) const { RARCloseArchive(handle); }
};
using RarHandle = std::unique_ptr<void, RarCloser>;

// The largest dictionary an entry may ask for, in KiB. The library takes
// and clears the whole dictionary before it decompresses, so a header of a
// few bytes could make it take gigabytes; archives made with the usual
// tools ask for 1 GiB at most.
constexpr unsigned int kMaxDictionaryKiB = 1024 * 1024;

Result<void> dictionary_fits(const RARHeaderDataEx& header) {
  if (header.DictSize <= kMaxDictionaryKiB) return {};
  return fail("解压文件失败: 压缩字典过大 (" + std::to_string(header.DictSize / 1024) + " MiB)，已停止解压");
}

class RarReader {
 public:
  RarReader(void* handle, bool solid, Unpacking& unpacking, const std::string& root)
      : handle_(handle), solid_(solid), unpacking_(unpacking), targets_(root) {}

  // Sets the callback, as the library wants before every call.
  void* handle() {
    RARSetCallback(handle_, rar_callback, reinterpret_cast<LPARAM>(&unpacking_));
    return handle_;
  }

  // Passes over the current entry. In a solid archive the library must
  // decompress it all the same, to reach the next entry, and does so
  // without a word when told to skip; told to test, it does the same work
  // and hands each piece to the callback, which only counts it.
  Result<void> skip(const RARHeaderDataEx& header) {
    if (solid_) TRY(dictionary_fits(header));
    unpacking_.passing_over = true;
    const int code = RARProcessFileW(handle(), solid_ ? RAR_TEST : RAR_SKIP, nullptr, nullptr);
    unpacking_.passing_over = false;
    if (unpacking_.refusal) return fail("解压文件失败: " + *unpacking_.refusal);
    if (code != ERAR_SUCCESS) return fail("跳过文件失败: " + rar_error_text(code, RarStep::process));
    return {};
  }

  // Extracts the current entry to a free path for `name`, a regular file
  // with owner-only access whatever the archive recorded.
  Result<void> extract_file(const RARHeaderDataEx& header, const std::string& name) {
    TRY(dictionary_fits(header));
    auto file_path = targets_.file(name);
    if (!file_path) return fail("解压文件失败: " + file_path.error());
    std::wstring destination = to_wide(*file_path);
    const int code = RARProcessFileW(handle(), RAR_EXTRACT, nullptr, destination.data());
    if (unpacking_.refusal) return fail("解压文件失败: " + *unpacking_.refusal);
    if (code != ERAR_SUCCESS) return fail("解压文件失败: " + rar_error_text(code, RarStep::process));
    chmod(file_path->c_str(), S_IRUSR | S_IWUSR);
    return {};
  }

  Result<void> process(const RARHeaderDataEx& header, EntryName name) {
    const bool directory = (header.Flags & RHDF_DIRECTORY) != 0;
    // Before the clutter test, which a name such as "../a.pdf" passes.
    if (name.refusal) {
      if (!directory) refused_.push_back({std::move(name.text), std::move(*name.refusal)});
      return skip(header);
    }
    if (is_system_file(name.text)) return skip(header);
    if (header.RedirType != 0) {
      if (!directory) refused_.push_back({std::move(name.text), REFUSED_LINK});
      return skip(header);
    }
    if (directory) {
      if (auto made = targets_.folder(name.text); !made) return fail("解压文件失败: " + made.error());
      return skip(header);
    }
    return extract_file(header, name.text);
  }

  UnpackNames names() && { return {targets_.renamed(), std::move(refused_)}; }

 private:
  void* handle_;
  bool solid_;
  Unpacking& unpacking_;
  UnpackTargets targets_;
  std::vector<RefusedEntry> refused_;
};

// The end the library reports, unless the archive is cut short: the
// library reads a header cut short as the end of the archive too.
Result<void> checked_end(RarEnding ending) {
  if (ending != RarEnding::cut) return {};
  return fail("读取 RAR 文件头失败: " + rar_error_text(ERAR_BAD_DATA, RarStep::header));
}

}  // namespace

Result<UnpackNames> unpack_rar(const std::string& archive_path, const std::string& folder,
                               const UnpackLimits& limits, const RarUnpackWatch& watch) {
  const RarLayout layout = read_rar_layout(archive_path);
  std::wstring archive_name = to_wide(archive_path);
  RAROpenArchiveDataEx open_data{};
  open_data.ArcNameW = archive_name.data();
  open_data.OpenMode = RAR_OM_EXTRACT;
  RarHandle handle(RAROpenArchiveEx(&open_data));
  if (!handle || open_data.OpenResult != ERAR_SUCCESS) {
    const int code = open_data.OpenResult != ERAR_SUCCESS ? open_data.OpenResult : ERAR_UNKNOWN;
    return fail("无法打开 RAR 文件: " + rar_error_text(code, RarStep::open));
  }

  Unpacking unpacking{.budget = UnpackBudget(limits, folder), .watch = watch};
  RarReader reader(handle.get(), (open_data.Flags & ROADF_SOLID) != 0, unpacking, folder);
  const auto header = std::make_unique<RARHeaderDataEx>();
  std::vector<wchar_t> link_target(1024);
  for (std::size_t index = 0;; ++index) {
    *header = RARHeaderDataEx{};
    header->RedirName = link_target.data();
    header->RedirNameSize = static_cast<unsigned int>(link_target.size());
    const int code = RARReadHeaderEx(reader.handle(), header.get());
    if (code == ERAR_END_ARCHIVE) {
      TRY(checked_end(layout.ending));
      return std::move(reader).names();
    }
    if (code != ERAR_SUCCESS) {
      return fail("读取 RAR 文件头失败: " + rar_error_text(code, RarStep::header));
    }
    const bool stored = index < layout.names.size() && layout.names[index];
    EntryName name = entry_name(*header, stored ? &*layout.names[index] : nullptr);
    watch.entry(name.text);
    TRY(reader.process(*header, std::move(name)));
  }
}

}  // namespace tallyvane
