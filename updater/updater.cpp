/*
 * Checks a JSON update manifest for a newer semantic version of this program, downloads that
 * platform's package, and installs it. The package is checked against a built-in Ed25519 public
 * key before it is unpacked. It is unpacked as a tar.gz into a staging folder beside the install
 * root, with every path confined below that folder. The staged tree then takes the installed
 * tree's place by one rename exchange, or by a fallback of three renames. Updater runs the check
 * and the install as posted jobs. Both share the last offer in pending_ under mutex_, so an
 * install needs a successful check first.
 */
#include "updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include <sodium.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include "http_client.h"
#include "posix_file.h"
#include "temp_dir.h"
#include "text_util.h"

namespace tallyvane {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---------------------------------------------------------------- basics

Result<std::string> decode_base64(std::string_view text) {
  // Decoded base64 is never longer than its text, so a buffer of the text's size always fits.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Spaces, tabs and line breaks are skipped. Requiring `end` to reach the end of the text refuses
  // input with trailing bytes that are not base64.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("不是有效的 base64 文本");
  }
  // Trims the buffer to the bytes actually decoded.
  bytes.resize(length);
  return bytes;
}

// Always yields at least one part, and empty parts are kept. For example, "" gives {""}, "a//b"
// gives {"a", "", "b"}, and "a/" gives {"a", ""}. Callers rely on this to spot empty identifiers
// and empty path parts.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// ---------------------------------------------------------------- versions

bool is_numeric(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric identifier: digits without a leading zero.
std::optional<std::uint64_t> version_number(std::string_view text) {
  // "0" passes, but "01" is refused here before any digit is read.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  return whole_number(text);
}

bool valid_identifier(std::string_view text) {
  return !text.empty() && text.find_first_not_of(
                              "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
                              std::string_view::npos;
}

// Orders two pre-release identifiers as numbers when both are all digits, and by byte order when
// neither is. A numeric identifier always ranks below an alphanumeric one.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    // Identifiers reaching here had leading zeros refused by parse_semver, so a longer digit
    // string is the larger number: "10" against "9" returns 1 without converting either.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// ---------------------------------------------------------------- HTTP

// One GET by a client of its own.
Result<void> fetch(const std::string& url, std::chrono::milliseconds timeout, const HttpDownload& download) {
  auto client = HttpClient::create(timeout);
  if (!client) return fail("网络请求失败: " + client.error());
  return (*client)->get(url, {"User-Agent: Tallyvane updater"}, download);
}

// ---------------------------------------------------------------- manifest

std::optional<std::string> text_member(const json& object, const char* key) {
  // A missing key and a non-string value both give nullopt, so callers cannot tell them apart.
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Prefixes every manifest problem with one message, so the user sees a single kind of failure.
Error manifest_error(const std::string& why) { return fail("更新信息格式错误: " + why); }

// ---------------------------------------------------------------- signatures

constexpr std::size_t KEY_ID_BYTES = 8;

// The key ID and key bytes unpacked from the built-in public key; the ID is compared against the
// signature's key ID.
struct PublicKey {
  std::array<unsigned char, KEY_ID_BYTES> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// A detached signature as parsed from its four-line text. `prehashed` comes from the "ED"
// algorithm tag. `global_signature` covers the file signature bytes followed by the trusted
// comment.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, KEY_ID_BYTES> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

Error signature_error(const std::string& why) { return fail("更新包签名校验失败: " + why); }

// Carriage returns are stripped, and trailing empty lines are dropped so a final newline does not
// count as a line. Empty lines in the middle are kept and then fail the exact line-count checks.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The built-in key is base64 of a two-line text. Its second line is base64 again, of the "Ed" tag,
// the 8-byte key ID and the key bytes.
Result<PublicKey> read_public_key(std::string_view base64_text) {
  const auto file = decode_base64(base64_text);
  if (!file) return signature_error("内置公钥无效");
  const auto lines = text_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
    return signature_error("内置公钥无效");
  }
  const auto packed = decode_base64(lines[1]);
  // For Ed25519, libsodium's public key is 32 bytes, so exactly 2 + 8 + 32 = 42 decoded bytes are
  // accepted.
  if (!packed || packed->size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES ||
      packed->substr(0, 2) != "Ed") {
    return signature_error("内置公钥无效");
  }
  PublicKey key;
  std::memcpy(key.id.data(), packed->data() + 2, KEY_ID_BYTES);
  std::memcpy(key.key.data(), packed->data() + 2 + KEY_ID_BYTES, key.key.size());
  return key;
}

// Expects exactly four lines in this order: an untrusted comment, the packed signature, "trusted
// comment: " with its text, and the global signature.
Result<Signature> read_signature(std::string_view text) {
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  const auto lines = text_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(trusted_prefix)) {
    return signature_error("签名格式错误");
  }
  const auto packed = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The packed line must hold the 2-byte tag, the 8-byte key ID and a 64-byte signature, 74 bytes
  // in all. The global line must hold 64 bytes.
  if (!packed || packed->size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return signature_error("签名格式错误");
  }
  Signature signature;
  const auto algorithm = packed->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return signature_error("不支持的签名算法");
  // "ED" means the signature covers a hash of the file; "Ed" means it covers the file bytes
  // themselves.
  signature.prehashed = algorithm == "ED";
  std::memcpy(signature.key_id.data(), packed->data() + 2, KEY_ID_BYTES);
  std::memcpy(signature.signature.data(), packed->data() + 2 + KEY_ID_BYTES, crypto_sign_BYTES);
  // The trusted comment keeps everything after the prefix, including spaces, because it is signed
  // byte for byte.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), crypto_sign_BYTES);
  return signature;
}

// What the file's signature covers: the file itself (legacy form) or its
// BLAKE2b-512 hash (prehashed form).
Result<std::string> signed_message(const fs::path& file, bool prehashed) {
  // Reads the file in 64 KiB chunks and retries reads interrupted by a signal. In the legacy form
  // the whole file is held in memory to be verified at once.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("无法读取更新包: " + os_error_text(errno));
  crypto_generichash_state state;
  // No key and the largest output length, which is 64 bytes in libsodium. The state is set up even
  // when it goes unused.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string whole;
  std::array<char, 65536> buffer;
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("无法读取更新包: " + os_error_text(errno));
    if (got == 0) break;
    if (prehashed) {
      crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                                static_cast<std::size_t>(got));
    } else {
      whole.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  if (!prehashed) return whole;
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(hash.data()), hash.size());
  return hash;
}

// libsodium returns 0 only when the signature matches the message under that key.
bool ed25519_valid(const std::array<unsigned char, crypto_sign_BYTES>& signature,
                   std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

// ---------------------------------------------------------------- tar.gz

constexpr std::size_t BLOCK = 512;

// Closes the gzip stream when the owning pointer goes, so every early return from unpacking
// releases it.
struct GzFreer {
  void operator()(gzFile_s* file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<gzFile_s, GzFreer>;

Error package_error(const std::string& why) { return fail("更新包无效: " + why); }

// Wraps gzread so that callers ask for exact byte counts and treat any shortfall as a bad package.
class GzReader {
 public:
  explicit GzReader(gzFile file) : file_(file) {}
  // Exactly `size` bytes, or an error naming a damaged or short package.
  Result<void> read(char* data, std::size_t size) {
    while (size > 0) {
      // gzread takes an unsigned length and returns an int, so each call asks for at most 1 MiB
      // and loops for the rest.
      const unsigned part = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20));
      const int got = gzread(file_.get(), data, part);
      // A result of 0 with no zlib error means the stream ended before `size` bytes arrived.
      // Anything else reports zlib's own message.
      if (got <= 0) {
        int code = Z_OK;
        const char* message = gzerror(file_.get(), &code);
        return package_error(got == 0 && code == Z_OK ? "压缩包意外结束"
                                                       : std::string("解压失败: ") + message);
      }
      data += got;
      size -= static_cast<std::size_t>(got);
    }
    return {};
  }
 private:
  GzFile file_;
};

// Parses a tar number field: leading spaces, octal digits, then only spaces or NULs to the end.
// For example, "0000644\0" gives 420. A field with no digits, or with any other byte such as a
// base-256 size, gives nullopt.
std::optional<std::uint64_t> octal_field(const char* field, std::size_t size) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  bool any = false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Refuses any value that would overflow when multiplied by 8.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return any ? std::optional(value) : std::nullopt;
}

// Reads a NUL-terminated name field that may fill the whole width with no NUL.
std::string text_field(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

// The tar header checksum sums all 512 bytes with the 8-byte checksum field taken as spaces. A
// header that is zero apart from its checksum field therefore sums to 8 × 32 = 256.
bool checksum_matches(const char* block) {
  const auto stored = octal_field(block + 148, 8);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < BLOCK; ++i) {
    const char c = i >= 148 && i < 156 ? ' ' : block[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  // Both unsigned and signed byte sums are accepted, since writers have used either.
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

// The components of a name inside the tree: "." and empty parts dropped;
// absolute names and ".." refused.
Result<std::vector<std::string>> tree_components(const std::string& name) {
  // For example, "./a//b/" gives {"a", "b"}, and "" or "." gives an empty list, which each caller
  // must handle.
  if (name.starts_with('/')) return package_error("条目使用绝对路径: " + name);
  std::vector<std::string> parts;
  for (const auto part : split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return package_error("条目指向目录之外: " + name);
    parts.emplace_back(part);
  }
  return parts;
}

// What extended headers say about the entry after them.
struct Overrides {
  // Set by GNU long-name ('L'/'K') or pax 'x' headers. Each field replaces the next real entry's
  // header value and is cleared after that entry.
  std::optional<std::string> path;
  std::optional<std::string> link;
  std::optional<std::uint64_t> size;
};

// The pax records "<length> <key>=<value>\n" that matter here.
Result<void> read_pax(std::string_view records, Overrides& overrides) {
  while (!records.empty()) {
    const auto space = records.find(' ');
    const auto length = whole_number(records.substr(0, space));
    // The length must end past the space, fit in what is left, and land on the record's newline.
    // Otherwise the bounds of the next record cannot be trusted.
    if (space == std::string_view::npos || !length || *length <= space + 1 || *length > records.size() ||
        records[*length - 1] != '\n') {
      return package_error("扩展头损坏");
    }
    const auto record = records.substr(space + 1, *length - space - 2);
    records.remove_prefix(*length);
    const auto equals = record.find('=');
    if (equals == std::string_view::npos) return package_error("扩展头损坏");
    const auto key = record.substr(0, equals);
    const auto value = std::string(record.substr(equals + 1));
    if (key == "path") overrides.path = value;
    if (key == "linkpath") overrides.link = value;
    if (key == "size") {
      const auto number = whole_number(value);
      if (!number) return package_error("扩展头损坏");
      overrides.size = *number;
    }
  }
  return {};
}

// Writes the entries of one package below a root folder, never through a
// link: every folder on the way is opened without following links.
class TreeWriter {
 public:
  TreeWriter(UniqueFd root, std::uint64_t max_bytes) : root_(std::move(root)), budget_(max_bytes) {}

  // Counts header and data bytes against a limit for the whole unpack, so a small archive cannot
  // expand without bound.
  Result<void> charge(std::uint64_t bytes) {
    if (bytes > budget_) return package_error("解压后的内容超过上限");
    budget_ -= bytes;
    return {};
  }

  // The folder holding `parts`' last component, made as needed.
  Result<UniqueFd> parent_of(const std::vector<std::string>& parts, bool create) {
    // Walks from a duplicate of the root, so `current` can be replaced at each step while root_
    // stays open. With one or zero parts the duplicate itself is returned.
    UniqueFd current(::dup(root_.get()));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      current = TRY(open_folder(current.get(), parts[i], create));
    }
    return current;
  }

  Result<void> folder(const std::vector<std::string>& parts, mode_t mode) {
    if (parts.empty()) return {};
    const UniqueFd parent = TRY(parent_of(parts, true));
    const UniqueFd opened = TRY(open_folder(parent.get(), parts.back(), true));
    // Keeps the owner's rwx bits, so later entries can still be written inside: a folder entry
    // with mode 0555 ends up 0755. Setuid and sticky bits are dropped.
    if (::fchmod(opened.get(), (mode & 0777) | 0700) != 0) return write_error(parts);
    return {};
  }

  Result<UniqueFd> new_file(const std::vector<std::string>& parts, mode_t mode) {
    if (parts.empty()) return package_error("文件条目没有名称");
    const UniqueFd parent = TRY(parent_of(parts, true));
    // O_EXCL refuses a name that already exists, including a duplicate entry or a link placed
    // there earlier. O_NOFOLLOW refuses a final symlink.
    UniqueFd file(::openat(parent.get(), parts.back().c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return write_error(parts);
    // fchmod sets the exact mode regardless of umask, masked to the permission bits only.
    if (::fchmod(file.get(), mode & 0777) != 0) return write_error(parts);
    return file;
  }

  Result<void> symlink(const std::vector<std::string>& parts, const std::string& target) {
    // A link may only lead down into the tree from where it stands, so that
    // no chain of links reaches outside.
    if (parts.empty() || target.empty() || target.starts_with('/')) {
      return package_error("链接指向目录之外: " + target);
    }
    // A target such as "a/../b" is refused even though it would stay inside, since any ".." part
    // is rejected.
    for (const auto part : split(target, '/')) {
      if (part == "..") return package_error("链接指向目录之外: " + target);
    }
    const UniqueFd parent = TRY(parent_of(parts, true));
    if (::symlinkat(target.c_str(), parent.get(), parts.back().c_str()) != 0) return write_error(parts);
    return {};
  }

  Result<void> hard_link(const std::vector<std::string>& parts, const std::string& target) {
    // The target is a name inside the tree, resolved without creating folders, so it must have
    // been unpacked by an earlier entry.
    const auto target_parts = TRY(tree_components(target));
    if (parts.empty() || target_parts.empty()) return package_error("硬链接条目无效");
    const UniqueFd from = TRY(parent_of(target_parts, false));
    const UniqueFd parent = TRY(parent_of(parts, true));
    // With no flags, linkat does not follow a symlink target, so the new name links to the symlink
    // itself.
    if (::linkat(from.get(), target_parts.back().c_str(), parent.get(), parts.back().c_str(), 0) != 0) {
      return write_error(parts);
    }
    return {};
  }

 private:
  static std::string joined(const std::vector<std::string>& parts) {
    std::string name;
    for (const auto& part : parts) name += (name.empty() ? "" : "/") + part;
    return name;
  }

  static Error write_error(const std::vector<std::string>& parts) {
    return package_error("无法写入 " + joined(parts) + ": " + os_error_text(errno));
  }

  static Result<UniqueFd> open_folder(int parent, const std::string& name, bool create) {
    // O_DIRECTORY with O_NOFOLLOW fails on a symlink or a regular file, so a path can never lead
    // out of the tree through an earlier entry.
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder && errno == ENOENT && create) {
      // EEXIST is tolerated, since the folder may appear between the failed open and mkdirat. The
      // reopen below then decides.
      if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return package_error("无法创建文件夹 " + name + ": " + os_error_text(errno));
      }
      folder = UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // Readable by everyone who runs the program, whatever the umask.
      if (folder) ::fchmod(folder.get(), 0755);
    }
    if (!folder) return package_error("条目的上级不是文件夹: " + name);
    return folder;
  }

  UniqueFd root_;
  std::uint64_t budget_;
};

// Rounds a size up to whole 512-byte blocks: 1000 becomes 1024, and 0 stays 0.
std::uint64_t padded(std::uint64_t size) { return (size + BLOCK - 1) / BLOCK * BLOCK; }

// Reads and discards data in 64 KiB chunks, failing like any other read if the package ends first.
Result<void> skip(GzReader& reader, std::uint64_t size) {
  std::array<char, 65536> buffer;
  while (size > 0) {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    TRY(reader.read(buffer.data(), part));
    size -= part;
  }
  return {};
}

Result<std::string> read_text(GzReader& reader, std::uint64_t size) {
  // Long-name and pax headers over 1 MiB are refused before memory is allocated for them.
  if (size > (std::uint64_t{1} << 20)) return package_error("扩展头过长");
  std::string text(static_cast<std::size_t>(size), '\0');
  TRY(reader.read(text.data(), text.size()));
  TRY(skip(reader, padded(size) - size));
  return text;
}

// Streams an entry's data into the open file through a fixed buffer, then skips the padding so the
// reader is left at the next header.
Result<void> copy_file_data(GzReader& reader, int fd, std::uint64_t size) {
  std::array<char, 65536> buffer;
  std::uint64_t left = size;
  while (left > 0) {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    TRY(reader.read(buffer.data(), part));
    if (auto written = write_all(fd, std::span(buffer.data(), part)); !written) {
      return package_error("写入失败: " + written.error());
    }
    left -= part;
  }
  return skip(reader, padded(size) - size);
}

// ---------------------------------------------------------------- install

std::set<std::string> entry_names(const fs::path& folder) {
  // Errors are swallowed: a missing folder gives an empty set, and for the installed tree that
  // means nothing to object to.
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The installed tree may hold only what the new tree also has at its top and
// in bin/: anything else is not ours (a shared prefix such as /usr/local)
// and would be lost by the swap.
Result<void> check_tree_is_ours(const fs::path& root, const fs::path& staged) {
  // Only the top level and bin/ are compared. Deeper folders are replaced wholesale with their
  // parent.
  for (const fs::path& folder : {fs::path(), fs::path("bin")}) {
    const auto incoming = entry_names(staged / folder);
    for (const auto& name : entry_names(root / folder)) {
      if (!incoming.contains(name)) {
        return fail("安装目录中有不属于本程序的内容，无法自动更新: " + (root / folder / name).string());
      }
    }
  }
  return {};
}

// Puts `staged` in the place of `root`; afterwards `staged` names the old tree.
Result<void> swap_trees(const fs::path& root, const fs::path& staged) {
  // RENAME_EXCHANGE swaps both names in one step, so no moment exists without an installed tree.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return {};
  // These errors mean the file system or kernel lacks the exchange. Any other error is a real
  // failure and ends the swap.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return fail("无法替换安装目录: " + os_error_text(errno));
  }
  // No exchange on this file system: move the old tree aside, the new one
  // in, and the old one back if that fails.
  auto aside = TempDir::create_in(root.parent_path(), "." + root.filename().string() + "-old-");
  if (!aside) return fail("无法创建临时目录: " + aside.error());
  const fs::path old = aside->path();
  // rename may replace the empty temporary folder, so the old tree now sits at `old`.
  if (::rename(root.c_str(), old.c_str()) != 0) return fail("无法替换安装目录: " + os_error_text(errno));
  if (::rename(staged.c_str(), root.c_str()) != 0) {
    const int error = errno;
    // Should the old tree not go back either, it stays where it is.
    if (::rename(old.c_str(), root.c_str()) != 0) aside->release();
    return fail("无法替换安装目录: " + os_error_text(error));
  }
  // `staged` is gone now; give the old tree its name for the removal.
  ::rename(old.c_str(), staged.c_str());
  return {};
}

}  // namespace

// ---------------------------------------------------------------- versions

Result<SemVer> parse_semver(std::string_view text) {
  // The text as given, kept for the error message after prefixes are stripped from `text`.
  const std::string original(text);
  const auto invalid = [&] { return fail("版本号无效: \"" + original + "\""); };
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata after '+' must hold valid identifiers but is then dropped, so it never affects
  // ordering.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto part : split(text.substr(plus + 1), '.')) {
      if (!valid_identifier(part)) return invalid();
    }
    text = text.substr(0, plus);
  }
  SemVer version;
  // The first '-' starts the pre-release, and later dashes belong to it: "1.2.3-rc-1" has the
  // single identifier "rc-1". "1.2.3-" gives one empty part and is refused.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      if (!valid_identifier(part) || (is_numeric(part) && !version_number(part))) return invalid();
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  // "v1.2.3-rc.1+b.5" reaches here as "1.2.3", giving 1, 2, 3 with pre-release {"rc", "1"}.
  const auto core = split(text, '.');
  if (core.size() != 3) return invalid();
  const auto major = version_number(core[0]);
  const auto minor = version_number(core[1]);
  const auto patch = version_number(core[2]);
  if (!major || !minor || !patch) return invalid();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  // Major, minor and patch decide first, in that order.
  for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  // Pre-release identifiers are compared pairwise; when all shared ones tie, the shorter list
  // ranks lower. So 1.0.0-alpha < 1.0.0-alpha.1, and 1.0.0-2 < 1.0.0-10 by numeric value.
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    if (const int order = compare_identifier(a.prerelease[i], b.prerelease[i]); order != 0) return order;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

// ---------------------------------------------------------------- settings

UpdateSettings update_settings(std::string endpoint, std::string pubkey, std::string current_version,
                               const fs::path& executable) {
  UpdateSettings settings;
  settings.endpoint = std::move(endpoint);
  settings.pubkey = std::move(pubkey);
  settings.current_version = std::move(current_version);
  const auto bin = executable.parent_path();
  // Only an absolute executable directly inside "<root>/bin" gives an install root:
  // "/opt/app/bin/run" gives root "/opt/app" and executable "bin/run". For "/bin/run" the root
  // would be the file system root, so install_root stays empty and installing is refused.
  if (executable.is_absolute() && bin.filename() == "bin" && bin.parent_path() != bin.root_path()) {
    settings.install_root = bin.parent_path();
    settings.executable = fs::path("bin") / executable.filename();
  }
  return settings;
}

// ---------------------------------------------------------------- check

json offer_json(const UpdateOffer& offer) {
  // A missing date becomes JSON null rather than being left out.
  return {{"version", offer.version},
          {"currentVersion", offer.current_version},
          {"date", offer.date ? json(*offer.date) : json(nullptr)},
          {"body", offer.body}};
}

Result<std::optional<UpdateOffer>> parse_manifest(std::string_view text, const std::string& current_version) {
  // Parsing with exceptions off yields a discarded value on bad JSON instead of throwing.
  const auto manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return manifest_error("不是 JSON 对象");
  const auto version = text_member(manifest, "version");
  if (!version) return manifest_error("缺少版本号");
  const auto offered = parse_semver(*version);
  if (!offered) return manifest_error(offered.error());
  // A bad running version is reported as itself, not as a manifest error.
  const SemVer running = TRY(parse_semver(current_version));
  // An empty optional means no newer version, which is not an error. This happens before the
  // platform entry is examined.
  if (compare_semver(*offered, running) <= 0) return std::optional<UpdateOffer>();

  UpdateOffer offer;
  offer.version = *version;
  offer.current_version = current_version;
  for (const char* key : {"notes", "pub_date"}) {
    // "notes" and "pub_date" may be absent or null, but any other non-string type is refused
    // rather than silently ignored.
    if (manifest.contains(key) && !manifest[key].is_null() && !manifest[key].is_string()) {
      return manifest_error(std::string("\"") + key + "\" 不是文本");
    }
  }
  offer.body = text_member(manifest, "notes").value_or("");
  offer.date = text_member(manifest, "pub_date");
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return manifest_error("缺少 \"platforms\"");
  const auto platform = platforms->find(UPDATE_PLATFORM);
  if (platform == platforms->end() || !platform->is_object()) {
    return fail("更新信息中没有本平台 (" + std::string(UPDATE_PLATFORM) + ") 的安装包");
  }
  const auto url = text_member(*platform, "url");
  const auto signature = text_member(*platform, "signature");
  if (!url || url->empty() || !signature) return manifest_error("安装包缺少 \"url\" 或 \"signature\"");
  // The manifest carries the signature text base64-encoded; the decoded text is parsed later by
  // read_signature.
  const auto minisig = decode_base64(*signature);
  if (!minisig) return manifest_error("安装包的签名不是 base64 文本");
  offer.url = *url;
  offer.signature = *minisig;
  return std::optional(std::move(offer));
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdateSettings& settings,
                                                    const std::atomic<bool>* cancel) {
  std::string text;
  HttpDownload manifest;
  manifest.cancel = cancel;
  // The manifest body is capped at 1 MiB and gathered in memory for parsing.
  manifest.max_bytes = 1 << 20;
  manifest.on_chunk = [&text](std::string_view chunk) -> Result<void> {
    text.append(chunk);
    return {};
  };
  const auto fetched = fetch(settings.endpoint, std::chrono::seconds(30), manifest);
  if (!fetched) return fail("无法获取更新信息: " + fetched.error());
  return parse_manifest(text, settings.current_version);
}

// ---------------------------------------------------------------- download

nlohmann::ordered_json download_event_json(const DownloadEvent& event) {
  using ordered = nlohmann::ordered_json;
  switch (event.kind) {
    case DownloadEvent::Kind::started:
      return {{"event", "Started"},
              {"data", {{"contentLength", event.content_length ? ordered(*event.content_length) : ordered(nullptr)}}}};
    case DownloadEvent::Kind::progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    case DownloadEvent::Kind::finished:
      // Breaks out to the shared return below so every enum value yields an event.
      break;
  }
  return {{"event", "Finished"}};
}

Result<void> verify_signature(std::string_view pubkey_base64, std::string_view minisig_text,
                              const fs::path& file) {
  // libsodium must be initialized before any of its calls.
  if (sodium_init() < 0) return signature_error("无法初始化加密库");
  const auto key = TRY(read_public_key(pubkey_base64));
  const auto signature = TRY(read_signature(minisig_text));
  // The key ID is checked first, so a package signed with another key is reported as such rather
  // than as a bad signature.
  if (signature.key_id != key.id) return signature_error("签名所用的密钥不是内置公钥");
  const auto message = TRY(signed_message(file, signature.prehashed));
  if (!ed25519_valid(signature.signature, message, key)) return signature_error("签名与更新包不符");
  // The global signature covers the file signature bytes followed by the trusted comment, binding
  // that comment to this signature.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (!ed25519_valid(signature.global_signature, global, key)) return signature_error("可信注释的签名无效");
  return {};
}

Result<void> unpack_package(const fs::path& archive, const fs::path& destination, std::uint64_t max_bytes) {
  {
    // gzip files start with 1f 8b. This check is needed because zlib's gzread passes plain files
    // through unchanged, which would let an uncompressed tar through.
    UniqueFd probe(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char magic[2] = {};
    if (!probe || ::read(probe.get(), magic, 2) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
      return package_error("不是 gzip 压缩的 tar 包");
    }
  }
  gzFile raw = gzopen(archive.c_str(), "rb");
  if (!raw) return package_error("无法打开: " + os_error_text(errno));
  GzReader reader(raw);
  UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return fail("无法打开解压目录: " + os_error_text(errno));
  TreeWriter tree(std::move(root), max_bytes);

  Overrides next;
  std::array<char, BLOCK> block;
  while (true) {
    TRY(reader.read(block.data(), BLOCK));
    // The first all-zero block ends the archive; any later blocks are never read.
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; })) break;
    if (!checksum_matches(block.data())) return package_error("条目头校验和错误");
    const auto header_size = octal_field(block.data() + 124, 12);
    if (!header_size) return package_error("条目大小无效");
    // A pax "size" replaces the header's size field.
    const std::uint64_t size = next.size.value_or(*header_size);
    const char type = block[156];
    // The header and its data are charged before anything is read or written.
    TRY(tree.charge(BLOCK + size));

    if (type == 'L' || type == 'K') {
      const std::string text = TRY(read_text(reader, size));
      // GNU long names may carry a trailing NUL inside their data, so the value ends at the first
      // NUL.
      const std::string value = text.substr(0, strnlen(text.data(), text.size()));
      (type == 'L' ? next.path : next.link) = value;
      continue;
    }
    if (type == 'x' || type == 'g') {
      const std::string text = TRY(read_text(reader, size));
      // Global 'g' headers are read to stay aligned but never applied.
      if (type == 'x') TRY(read_pax(text, next));
      continue;
    }

    std::string name = text_field(block.data(), 100);
    // POSIX ustar only: the old GNU header keeps other fields where the prefix would be.
    if (std::string_view(block.data() + 257, 6) == std::string_view("ustar\0", 6)) {
      const auto prefix = text_field(block.data() + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    name = next.path.value_or(name);
    const std::string link = next.link.value_or(text_field(block.data() + 157, 100));
    next = Overrides();
    // An unreadable mode field falls back to 0644 rather than failing.
    const auto mode = static_cast<mode_t>(octal_field(block.data() + 100, 8).value_or(0644));
    const auto parts = TRY(tree_components(name));

    switch (type) {
      case '0':
      case '\0':
      // Type '7' (contiguous file) is written as a regular file.
      case '7': {
        const UniqueFd file = TRY(tree.new_file(parts, mode));
        TRY(copy_file_data(reader, file.get(), size));
        break;
      }
      case '5':
        TRY(tree.folder(parts, mode));
        // A folder entry normally has size 0, but any data it declares is skipped to stay aligned.
        TRY(skip(reader, padded(size)));
        break;
      case '2':
        TRY(tree.symlink(parts, link));
        break;
      case '1':
        TRY(tree.hard_link(parts, link));
        break;
      case '3':
      case '4':
      case '6':
        return package_error("不允许设备文件或管道: " + name);
      default:
        return package_error(std::string("不支持的条目类型 '") + type + "': " + name);
    }
  }
  return {};
}

Result<void> install_package(const UpdateSettings& settings, const fs::path& package) {
  if (settings.install_root.empty()) return fail("安装更新失败: 程序不在可更新的安装目录中");
  // Normalizing turns a root such as "/opt/app/" into "/opt/app", so parent_path and filename
  // below name the folder itself.
  const fs::path root = settings.install_root.lexically_normal();
  struct stat root_info {};
  // lstat does not follow links, so a root that is a symlink is not a directory here and is
  // refused.
  if (::lstat(root.c_str(), &root_info) != 0 || !S_ISDIR(root_info.st_mode)) {
    return fail("安装更新失败: 安装目录不存在: " + root.string());
  }
  // The staging folder sits beside the root, in the same parent, so the later renames stay within
  // one file system.
  auto staging = TempDir::create_in(root.parent_path(), "." + root.filename().string() + "-update-");
  if (!staging) return fail("安装更新失败: 无法创建临时目录: " + staging.error());
  const fs::path staged = staging->path();
  auto unpacked = unpack_package(package, staged, settings.max_unpacked_bytes);
  if (!unpacked) return fail("安装更新失败: " + unpacked.error());
  struct stat program {};
  // The new tree must hold the program as a regular file the owner can run; lstat refuses a
  // symlink in its place.
  if (::lstat((staged / settings.executable).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    return fail("安装更新失败: 更新包中没有可执行的 " + settings.executable.string());
  }
  auto ours = check_tree_is_ours(root, staged);
  if (!ours) return fail("安装更新失败: " + ours.error());
  // The staged root takes the installed root's mode, so the swap keeps the folder's permissions.
  if (::chmod(staged.c_str(), root_info.st_mode & 07777) != 0) {
    return fail("安装更新失败: " + os_error_text(errno));
  }
  // Once the program is closing, its temporary folders go: the staged tree
  // is not swapped in then, and the exit waits for a swap under way.
  if (staging->stop_requested()) return fail("安装更新失败: 程序正在退出");
  auto swapped = swap_trees(root, staged);
  staging->mark_filled();
  if (!swapped) return fail("安装更新失败: " + swapped.error());
  spdlog::info("已安装更新: {}", root.string());
  return {};  // the staging folder now holds the old tree and goes with it
}

Result<void> download_and_install(const UpdateSettings& settings, const UpdateOffer& offer,
                                  const DownloadListener& listener, const std::atomic<bool>* cancel) {
  // One of the program's temporary folders, so that the end of the program
  // removes it, and the next start when the program was killed.
  auto folder = TempDir::create();
  if (!folder) return fail("下载更新失败: 无法创建临时目录: " + folder.error());
  const fs::path package = fs::path(folder->path()) / "package.tar.gz";
  // O_EXCL with mode 0600 creates a fresh file only the owner can read.
  UniqueFd file(::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return fail("下载更新失败: " + os_error_text(errno));
  // Nothing more is made in the folder: the download writes through the
  // descriptor it holds, so the end of the program need not wait for it.
  folder->mark_filled();

  HttpDownload download;
  download.max_bytes = settings.max_package_bytes;
  download.cancel = cancel;
  download.on_start = [&listener](std::optional<std::uint64_t> length) -> Result<void> {
    listener({DownloadEvent::Kind::started, length, 0});
    return {};
  };
  download.on_chunk = [&listener, &file](std::string_view chunk) -> Result<void> {
    auto written = write_all(file.get(), chunk);
    if (!written) return fail("无法保存更新包: " + written.error());
    listener({DownloadEvent::Kind::progress, std::nullopt, chunk.size()});
    return {};
  };
  const auto fetched = fetch(offer.url, std::chrono::milliseconds(0), download);
  if (!fetched) return fail("下载更新失败: " + fetched.error());
  // The package is flushed to disk before it is verified and installed.
  if (::fsync(file.get()) != 0) return fail("下载更新失败: " + os_error_text(errno));
  file.close();
  listener({DownloadEvent::Kind::finished, std::nullopt, 0});

  // Verification reads the finished file by path, so it runs only after the descriptor is closed.
  TRY(verify_signature(settings.pubkey, offer.signature, package));
  return install_package(settings, package);
}

// ---------------------------------------------------------------- service

Updater::Updater(UpdateSettings settings) : settings_(std::move(settings)) {}

// Setting cancel_ lets a running check or download, which receives this flag, stop early.
Updater::~Updater() { cancel_ = true; }

void Updater::check(Responder respond) {
  worker_.post([this, respond = std::move(respond)] {
    auto offer = check_for_update(settings_, &cancel_);
    if (!offer) {
      spdlog::warn("检查更新失败: {}", offer.error());
      return respond(fail(offer.error()));
    }
    std::lock_guard lock(mutex_);
    // Stores the result even when it is empty, so a check that finds no newer version clears any
    // earlier offer.
    pending_ = *offer;
    respond(*offer ? offer_json(**offer).dump() : std::string("null"));
  });
}

void Updater::download_and_install(Emit emit, Responder respond) {
  worker_.post([this, emit = std::move(emit), respond = std::move(respond)] {
    std::optional<UpdateOffer> offer;
    {
      std::lock_guard lock(mutex_);
      // The offer is copied under the lock, which is then released so the long download holds no
      // lock.
      offer = pending_;
    }
    if (!offer) return respond(fail("没有可安装的更新，请先检查更新"));
    const auto installed = tallyvane::download_and_install(
        settings_, *offer, [&emit](const DownloadEvent& event) { emit(download_event_json(event)); },
        &cancel_);
    if (!installed) {
      spdlog::error("更新失败: {}", installed.error());
      return respond(fail(installed.error()));
    }
    {
      std::lock_guard lock(mutex_);
      // The offer is cleared only after a successful install. After a failure it stays, so the
      // install can be retried without another check.
      pending_.reset();
    }
    respond(std::string("null"));
  });
}

}  // namespace tallyvane
