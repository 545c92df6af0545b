/*
 * Exercises the updater from its parts to the whole: version ordering, manifest parsing, minisign
 * signature checks, tar.gz unpacking, settings derivation, the check-download-install flow and the
 * threaded Updater service. Keys and signatures are real ones, made by running the minisign
 * program found on PATH in a scratch folder. Trees are compared through snapshot maps taken before
 * and after each run. The Update fixture sets up an installed tree, a key pair and two local
 * gateways; publish sets the file host's reply and then the feed's manifest pointing at it.
 * update() then runs check_for_update followed by download_and_install, and every refused case
 * checks that the tree, its parent folder and the private temporary folder are as they were.
 */
#include "updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "app_config.h"
#include "fake_gateway.h"
#include "private_tmpdir.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "tar_writer.h"
#include "temp_dir.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeGateway;
using testing::FakeReply;
using testing::ScratchDir;
using testing::TarEntry;
using testing::read_file;
using testing::tar_gz;

// ---------------------------------------------------------------- helpers

std::string base64(const std::string& bytes) {
  // Encodes three input bytes into four characters and pads a short last group with '='. For
  // example, "M" (0x4D) gives chunk 0x4D0000, indexes 19 and 16, and so "TQ==".
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The first byte fills bits 16–23. A missing second or third byte leaves zeros, which only
    // feed characters that are then replaced by '='.
    unsigned chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    // With one byte left, only two real characters are produced; with two bytes left, three are.
    out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
  }
  return out;
}

// Returns the first executable `name` among the PATH folders, in PATH order, or an empty string if
// none is found. When PATH is unset, it searches "/usr/bin:/bin".
std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  // The `<=` visits the entry after a trailing colon. `min` turns the npos of the last entry into
  // the text's end, so the final folder is searched too.
  for (std::size_t start = 0; start <= folders.size();) {
    const auto end = std::min(folders.find(':', start), folders.size());
    const auto candidate = fs::path(folders.substr(start, end - start)) / name;
    // An empty PATH entry gives an empty folder, so the candidate becomes `name` relative to the
    // current directory.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// A minisign key pair made for the test; the secret key never leaves its
// scratch folder.
struct KeyPair {
  std::string pubkey_base64;  // the public key file, as the settings hold it
  fs::path secret;
};

// Runs minisign -G with -W, so the secret key has no password and signing never prompts. A failure
// is recorded as a non-fatal expectation.
KeyPair make_key_pair(const fs::path& folder) {
  fs::create_directories(folder);
  const auto program = program_on_path("minisign");
  EXPECT_FALSE(program.empty()) << "minisign is not installed";
  const auto made = testing::run_program(
      {program, "-G", "-W", "-p", (folder / "key.pub").string(), "-s", (folder / "key.sec").string()}, folder);
  EXPECT_EQ(made.exit_code, 0) << made.err;
  // The settings hold the whole .pub file, with its comment line and key line, as one base64 text,
  // so the same form is built here.
  return {base64(read_file(folder / "key.pub")), folder / "key.sec"};
}

// The .minisig text of `file`: prehashed, or the legacy form.
std::string sign(const KeyPair& key, const fs::path& file, bool legacy = false,
                 const std::string& comment = "tallyvane update") {
  // Writes the signature beside the file as file.minisig, with `comment` as the trusted comment,
  // and returns its text. With `legacy`, -l is added so the unhashed form is produced.
  const auto out = fs::path(file.string() + ".minisig");
  std::vector<std::string> argv = {program_on_path("minisign"), "-S", "-s", key.secret.string(), "-m", file.string(),
                                   "-x", out.string(), "-t", comment};
  if (legacy) argv.push_back("-l");
  const auto signed_ = testing::run_program(argv, file.parent_path());
  EXPECT_EQ(signed_.exit_code, 0) << signed_.err;
  return read_file(out);
}

// Uses a fixed seed, so calls with the same size return identical bytes. Shorter sizes are
// prefixes of longer ones, which the tampered and repeated packages below rely on.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Every file, folder and link below `root`: relative path → content, "<dir>"
// or "-> target".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The error_code overload turns a missing root into an empty map instead of an exception.
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    const auto relative = entry.path().lexically_relative(root).string();
    // The symlink test comes first because is_directory follows links; a link to a folder is
    // recorded as a link and not descended into.
    if (entry.is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[relative] = "<dir>";
    } else {
      tree[relative] = read_file(entry.path());
    }
  }
  return tree;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorting makes the comparison independent of the order the directory is read in.
  std::sort(names.begin(), names.end());
  return names;
}

// Only the owner's execute bit is checked, and stat follows symlinks to their target.
bool executable(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// ---------------------------------------------------------------- versions

TEST(VersionOrder, FollowsSemanticVersionPrecedence) {
  struct Case {
    const char* older;
    const char* newer;
  };
  // Each pair is checked in both directions. A pre-release ranks below its release. A shorter
  // pre-release list that matches as far as it goes ranks lower (alpha < alpha.1). Numeric
  // identifiers compare as numbers (beta.2 < beta.11) and rank below alphanumeric ones (9 < a).
  const Case cases[] = {
      {"1.6.3", "1.6.4"},          {"1.6.3", "1.7.0"},        {"1.6.3", "2.0.0"},
      {"1.9.0", "1.10.0"},         {"1.6.9", "1.6.10"},       {"1.7.0-rc.1", "1.7.0"},
      {"1.7.0-alpha", "1.7.0-alpha.1"}, {"1.7.0-alpha.1", "1.7.0-alpha.beta"},
      {"1.7.0-alpha.beta", "1.7.0-beta"}, {"1.7.0-beta.2", "1.7.0-beta.11"},
      {"1.7.0-beta.11", "1.7.0-rc.1"},    {"1.6.3", "1.7.0-rc.1"},
      {"1.7.0-9", "1.7.0-a"},
  };
  for (const auto& c : cases) {
    const auto older = parse_semver(c.older);
    const auto newer = parse_semver(c.newer);
    ASSERT_TRUE(older && newer) << c.older << " / " << c.newer;
    EXPECT_LT(compare_semver(*older, *newer), 0) << c.older << " < " << c.newer;
    EXPECT_GT(compare_semver(*newer, *older), 0) << c.newer << " > " << c.older;
  }
}

TEST(VersionOrder, EqualWhateverTheBuildMetadataOrLeadingV) {
  // A leading 'v' and everything after '+' take no part in the order.
  const std::pair<const char*, const char*> cases[] = {
      {"1.6.3", "1.6.3"}, {"v1.6.3", "1.6.3"}, {"1.6.3+build.5", "1.6.3"}, {"1.7.0-rc.1+a", "1.7.0-rc.1+b"}};
  for (const auto& [a, b] : cases) {
    const auto left = parse_semver(a);
    const auto right = parse_semver(b);
    ASSERT_TRUE(left && right) << a << " / " << b;
    EXPECT_EQ(compare_semver(*left, *right), 0) << a << " = " << b;
  }
}

TEST(VersionOrder, RefusesTextsThatAreNoSemanticVersion) {
  // Refused texts include leading zeros, empty identifiers, a trailing space and
  // "99999999999999999999", which at about 1e20 exceeds the 64-bit range of about 1.8e19.
  for (const char* text : {"", "1.6", "1.6.3.1", "01.6.3", "1.06.3", "1.6.3-", "1.6.3-rc..1", "1.6.3-01",
                           "1.6.3+", "1.6.x", "x1.6.3", "1.6.3 ", "-1.6.3", "1.6.3-rc_1",
                           "99999999999999999999.0.0"}) {
    const auto parsed = parse_semver(text);
    ASSERT_FALSE(parsed) << '"' << text << '"';
    // Every refusal is expected to carry the same version error text, whatever made the text
    // invalid.
    EXPECT_NE(parsed.error().find("版本号无效"), std::string::npos);
  }
}

// ---------------------------------------------------------------- manifest

json manifest(const std::string& version, const std::string& url = "https://example.invalid/p.tar.gz",
              const std::string& signature = base64("untrusted comment: x\n")) {
  // The platforms object holds this build's UPDATE_PLATFORM key next to darwin-aarch64, so parsing
  // has to select its own entry. The default signature is merely valid base64; parsing decodes it
  // but never verifies it.
  return {{"version", version},
          {"notes", "修复了若干问题\n第二行"},
          {"pub_date", "2026-12-01T08:00:00Z"},
          {"platforms", {{std::string(UPDATE_PLATFORM), {{"url", url}, {"signature", signature}}},
                         {"darwin-aarch64", {{"url", "https://example.invalid/mac"}, {"signature", "x"}}}}}};
}

TEST(Manifest, OffersANewerVersionWithItsNotesDateAndPackage) {
  const auto offer = parse_manifest(manifest("1.7.0", "https://example.invalid/p.tar.gz",
                                             base64("the minisig text")).dump(),
                                    "1.6.3");
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->has_value());
  const auto& update = **offer;
  EXPECT_EQ(update.url, "https://example.invalid/p.tar.gz");
  EXPECT_EQ(update.signature, "the minisig text");
  // offer_json takes the feed's pub_date as "date", its notes as "body", and adds the running
  // version as "currentVersion".
  EXPECT_EQ(offer_json(update), json({{"version", "1.7.0"},
                                      {"currentVersion", "1.6.3"},
                                      {"date", "2026-12-01T08:00:00Z"},
                                      {"body", "修复了若干问题\n第二行"}}));
}

TEST(Manifest, NoOfferUnlessTheVersionIsNewer) {
  // Refused as not newer: the same version, one spelled with 'v' or build metadata, older
  // releases, and a pre-release of the current version, which ranks below it.
  for (const char* version : {"1.6.3", "v1.6.3", "1.6.3+rebuild", "1.6.2", "1.0.0", "1.6.3-rc.9"}) {
    const auto offer = parse_manifest(manifest(version).dump(), "1.6.3");
    ASSERT_TRUE(offer) << version << ": " << offer.error();
    EXPECT_FALSE(offer->has_value()) << version;
  }
}

TEST(Manifest, MissingNotesAndDateGiveAnEmptyBodyAndNoDate) {
  auto text = manifest("1.7.0");
  text.erase("notes");
  text["pub_date"] = nullptr;
  const auto offer = parse_manifest(text.dump(), "1.6.3");
  ASSERT_TRUE(offer && offer->has_value());
  EXPECT_EQ((*offer)->body, "");
  EXPECT_EQ(offer_json(**offer)["date"], json(nullptr));
}

TEST(Manifest, GarbageIsAnErrorNeverAnOffer) {
  auto without_platforms = manifest("1.7.0");
  without_platforms.erase("platforms");
  auto other_platform_only = manifest("1.7.0");
  other_platform_only["platforms"].erase(std::string(UPDATE_PLATFORM));
  auto without_url = manifest("1.7.0");
  without_url["platforms"][std::string(UPDATE_PLATFORM)].erase("url");
  auto bad_signature = manifest("1.7.0", "https://example.invalid/p", "not base64 !!");
  auto numeric_version = manifest("1.7.0");
  numeric_version["version"] = 1.7;
  auto notes_object = manifest("1.7.0");
  notes_object["notes"] = {{"zh", "x"}};
  // Garbage texts, truncated JSON, a numeric version, a missing url and a notes object are
  // expected to yield the generic format error. An unparsable version, a missing platform and
  // non-base64 signature text each have their own message.
  const std::pair<std::string, std::string> cases[] = {
      {"", "更新信息格式错误"},
      {"<html>502 Bad Gateway</html>", "更新信息格式错误"},
      {"[1, 2]", "更新信息格式错误"},
      {"{\"version\": \"1.7.0\"", "更新信息格式错误"},
      {numeric_version.dump(), "更新信息格式错误"},
      {manifest("seven").dump(), "版本号无效"},
      {without_platforms.dump(), "更新信息格式错误"},
      {other_platform_only.dump(), "没有本平台 (linux-x86_64)"},
      {without_url.dump(), "更新信息格式错误"},
      {bad_signature.dump(), "签名不是 base64"},
      {notes_object.dump(), "更新信息格式错误"},
  };
  for (const auto& [text, expected] : cases) {
    const auto offer = parse_manifest(text, "1.6.3");
    ASSERT_FALSE(offer) << text;
    EXPECT_NE(offer.error().find(expected), std::string::npos) << text << " → " << offer.error();
  }
}

// ---------------------------------------------------------------- signatures

class Signatures : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: scratch must come first, because both the key
  // and the file are made inside its path.
  ScratchDir scratch;
  KeyPair key = make_key_pair(scratch.path() / "key");
  fs::path file = scratch.write("package.tar.gz", random_bytes(100000));
};

TEST_F(Signatures, BothFormsOfTheRightKeyVerify) {
  // Both the prehashed and the legacy form from the right key must verify against the same
  // 100000-byte file.
  for (const bool legacy : {false, true}) {
    const auto signature = sign(key, file, legacy);
    const auto verified = verify_signature(key.pubkey_base64, signature, file);
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
  }
}

// The signature's second line, base64 of algorithm, key id and signature.
std::string with_signature_line(const std::string& minisig, const std::string& line) {
  // Swaps the second line of a .minisig text. `first` is just past the first newline, and
  // substr(second) keeps the newline that ends the replaced line.
  const auto first = minisig.find('\n') + 1;
  const auto second = minisig.find('\n', first);
  return minisig.substr(0, first) + line + minisig.substr(second);
}

// Skips `index` lines and base64-decodes the next one, stopping at '=' or at any character outside
// the alphabet. For example, "TQ==" gives 19, then 19<<6|16 = 1232 with 12 bits, so one byte
// 1232>>4 = 0x4D is produced.
std::string decoded_line(const std::string& minisig, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = minisig.find('\n', start) + 1;
  const auto line = minisig.substr(start, minisig.find('\n', start) - start);
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : line) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(alphabet, c);
    if (c == '=' || !at) break;
    // Older bits shift off the top of the unsigned buffer, which is well defined. Each emitted
    // byte reads only the 8 bits above the remaining count.
    buffer = (buffer << 6) | static_cast<unsigned>(at - alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return bytes;
}

TEST_F(Signatures, AnythingButTheRightKeyOverTheRightBytesIsRefused) {
  const auto good = sign(key, file);
  const auto other_key = make_key_pair(scratch.path() / "other");
  const auto by_other_key = sign(other_key, file);
  // Signed by another key but claiming the right key's id: only the
  // signature itself can tell.
  auto forged = decoded_line(by_other_key, 1);
  // In the decoded line, bytes 0–1 are the algorithm, bytes 2–9 the key id, and the 64 bytes after
  // them the signature. Copying the good key's id over the other key's leaves a signature that
  // only the Ed25519 check can reject.
  forged.replace(2, 8, decoded_line(good, 1).substr(2, 8));
  const auto forged_id = with_signature_line(by_other_key, base64(forged));
  auto edited_comment = good;
  // The marker "\ntrusted comment: " is 18 characters long, so the replacement starts at the
  // comment text. "evil text" overwrites the 9 characters of "tallyvane", breaking the global
  // signature while the file signature stays valid.
  edited_comment.replace(edited_comment.find("\ntrusted comment: ") + 18, 9, "evil text");
  // The same seed makes this file equal to `file` in its first 99999 bytes, with the last byte set
  // to 'x'.
  const auto tampered = scratch.write("tampered.tar.gz", random_bytes(99999) + "x");
  // A legacy signature checks that the unhashed path also catches the tampered file.
  const auto legacy = sign(key, file, true);

  struct Case {
    std::string name;
    std::string pubkey;
    std::string signature;
    fs::path file;
    std::string expected;
  };
  const Case cases[] = {
      {"tampered package", key.pubkey_base64, good, tampered, "签名与更新包不符"},
      {"tampered package, legacy form", key.pubkey_base64, legacy, tampered, "签名与更新包不符"},
      {"another key", key.pubkey_base64, by_other_key, file, "不是内置公钥"},
      {"another key with the right id", key.pubkey_base64, forged_id, file, "签名与更新包不符"},
      {"edited trusted comment", key.pubkey_base64, edited_comment, file, "可信注释的签名无效"},
      {"settings hold another key", other_key.pubkey_base64, good, file, "不是内置公钥"},
      {"signature text garbage", key.pubkey_base64, "hello", file, "签名格式错误"},
      {"signature cut short", key.pubkey_base64, good.substr(0, good.find("trusted comment")), file,
       "签名格式错误"},
      {"public key garbage", "bm90IGEga2V5", good, file, "内置公钥无效"},
  };
  for (const auto& c : cases) {
    const auto verified = verify_signature(c.pubkey, c.signature, c.file);
    ASSERT_FALSE(verified) << c.name;
    // Every refusal is expected to carry both the common verification-failure prefix and the
    // reason for that case.
    EXPECT_NE(verified.error().find("更新包签名校验失败"), std::string::npos) << c.name;
    EXPECT_NE(verified.error().find(c.expected), std::string::npos) << c.name << ": " << verified.error();
  }
}

TEST_F(Signatures, TheBuiltInKeyIsAMinisignKeyForAnHttpsFeed) {
  // A readable key gets as far as comparing key ids.
  const auto verified = verify_signature(app_config().updater.pubkey, sign(key, file), file);
  ASSERT_FALSE(verified);
  EXPECT_NE(verified.error().find("不是内置公钥"), std::string::npos) << verified.error();
  // Exactly one endpoint is expected, an https URL ending in the feed path that the Update fixture
  // also serves.
  ASSERT_EQ(app_config().updater.endpoints.size(), 1u);
  EXPECT_TRUE(app_config().updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(app_config().updater.endpoints[0].ends_with("/software/tallyvane/latest.json"));
}

// ---------------------------------------------------------------- unpacking

TEST(Unpack, WritesFilesFoldersAndLinksWithTheirModes) {
  ScratchDir scratch;
  // At 16 + 120 + 4 = 140 bytes, this name does not fit the 100-byte ustar name field.
  const std::string long_name = "share/tallyvane/" + std::string(120, 'n') + ".txt";
  // The entries mix "./" prefixes, a set-user-id mode, a CHANGELOG whose parent folders are
  // missing, a pax header naming the entry after it, a symlink, a hard link to an earlier entry,
  // and a GNU header.
  const auto archive = scratch.write(
      "p.tar.gz",
      tar_gz({{.name = "./", .type = '5', .mode = 0755},
              {.name = "./bin/", .type = '5', .mode = 0755},
              {.name = "./bin/tallyvane", .data = "#!/bin/sh\n", .mode = 04755},
              {.name = "./bin/libpdfium.so", .data = "lib"},
              {.name = "share/tallyvane/CHANGELOG.md", .data = "# log"},  // parents made on the way
              {.name = long_name, .data = "long"},
              {.name = "pax", .type = 'x', .data = testing::pax_record("path", "share/pax-named.txt")},
              {.name = "ignored-name", .data = "pax"},
              {.name = "bin/pdfium.so", .type = '2', .link = "libpdfium.so"},
              {.name = "bin/again.so", .type = '1', .link = "bin/libpdfium.so"},
              {.name = "share/gnu.txt", .data = "gnu", .gnu_header = true}}));
  const auto out = scratch.path() / "out";
  fs::create_directory(out);
  // The limit is 1 << 20 = 1048576 bytes of content, far above what this archive holds.
  const auto unpacked = unpack_package(archive, out, 1 << 20);
  ASSERT_TRUE(unpacked) << unpacked.error();
  // "./" yields no entry. The pax path replaces "ignored-name". The hard link appears as a second
  // file with the same content, while the symlink keeps its relative target.
  EXPECT_EQ(snapshot(out), (std::map<std::string, std::string>{
                               {"bin", "<dir>"},
                               {"bin/tallyvane", "#!/bin/sh\n"},
                               {"bin/libpdfium.so", "lib"},
                               {"bin/pdfium.so", "-> libpdfium.so"},
                               {"bin/again.so", "lib"},
                               {"share", "<dir>"},
                               {"share/gnu.txt", "gnu"},
                               {"share/pax-named.txt", "pax"},
                               {"share/tallyvane", "<dir>"},
                               {"share/tallyvane/CHANGELOG.md", "# log"},
                               {long_name, "long"},
                           }));
  struct stat info {};
  ASSERT_EQ(::stat((out / "bin/tallyvane").c_str(), &info), 0);
  // Masking with 07777 includes the special bits, so 04755 is expected to arrive as 0755.
  EXPECT_EQ(info.st_mode & 07777, 0755u) << "set-user-id is dropped, the rest kept";
  ASSERT_EQ(::stat((out / "bin/libpdfium.so").c_str(), &info), 0);
  // The entry has no mode of its own and is expected to land as 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((out / "share/tallyvane").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u) << "a folder made on the way is open to all";
}

TEST(Unpack, ReadsWhatTheSystemTarWritesInEachFormat) {
  ScratchDir scratch;
  const auto tree = scratch.path() / "tree";
  // Too long for a plain name: GNU tar writes a long-name record, pax an
  // extended header, ustar a name prefix.
  const std::string deep = "share/tallyvane/" + std::string(80, 'd') + "/" + std::string(90, 'f');
  scratch.write("tree/bin/tallyvane", "program");
  // At 70000 bytes, this file spans many 512-byte tar blocks.
  scratch.write("tree/bin/libpdfium.so", random_bytes(70000));
  scratch.write("tree/" + deep, "deep");
  fs::permissions(tree / "bin/tallyvane", fs::perms(0755));
  // The symlink checks that all three formats bring back a link rather than a copy.
  fs::create_symlink("libpdfium.so", tree / "bin/libpdfium.so.1");
  const auto tar = program_on_path("tar");
  ASSERT_FALSE(tar.empty()) << "tar is not installed";
  for (const char* format : {"gnu", "pax", "ustar"}) {
    const auto archive = scratch.path() / (std::string(format) + ".tar.gz");
    const auto packed = testing::run_program(
        {tar, std::string("--format=") + format, "-C", tree.string(), "-czf", archive.string(), "."}, scratch.path());
    ASSERT_EQ(packed.exit_code, 0) << format << ": " << packed.err;
    const auto out = scratch.path() / format;
    fs::create_directory(out);
    const auto unpacked = unpack_package(archive, out, 1 << 20);
    ASSERT_TRUE(unpacked) << format << ": " << unpacked.error();
    // The whole unpacked tree must equal the source tree, including the symlink.
    EXPECT_EQ(snapshot(out), snapshot(tree)) << format;
    EXPECT_TRUE(executable(out / "bin/tallyvane")) << format;
  }
}

TEST(Unpack, RefusesEntriesThatWouldReachOutsideOrAreNoFiles) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string expected;
  };
  const Case cases[] = {
      {"absolute name", {{.name = "/OUTSIDE/x", .data = "x"}}, "绝对路径"},
      {"climbing name", {{.name = "../OUTSIDE", .data = "x"}}, "指向目录之外"},
      {"climbing in the middle", {{.name = "bin/../../OUTSIDE", .data = "x"}}, "指向目录之外"},
      {"climbing long name", {{.name = "../" + std::string(120, 'a'), .data = "x"}}, "指向目录之外"},
      {"climbing pax name",
       {{.name = "pax", .type = 'x', .data = testing::pax_record("path", "../OUTSIDE")},
        {.name = "harmless", .data = "x"}},
       "指向目录之外"},
      {"absolute link", {{.name = "OUTSIDE", .type = '2', .link = "/etc"}}, "链接指向目录之外"},
      {"climbing link", {{.name = "bin/up", .type = '2', .link = "../.."}}, "链接指向目录之外"},
      {"link through a sibling", {{.name = "a", .type = '2', .link = "b/../../x"}}, "链接指向目录之外"},
      {"writing through a link",
       {{.name = "sub", .type = '5'}, {.name = "down", .type = '2', .link = "sub"}, {.name = "down/x", .data = "x"}},
       "上级不是文件夹"},
      {"hard link out", {{.name = "h", .type = '1', .link = "../OUTSIDE"}}, "指向目录之外"},
      {"character device", {{.name = "tty", .type = '3'}}, "设备文件"},
      {"block device", {{.name = "sda", .type = '4'}}, "设备文件"},
      {"pipe", {{.name = "fifo", .type = '6'}}, "管道"},
      {"same file twice", {{.name = "x", .data = "1"}, {.name = "x", .data = "2"}}, "无法写入"},
      {"unknown type", {{.name = "s", .type = 'S'}}, "不支持的条目类型"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    const auto archive = scratch.write("p.tar.gz", tar_gz(c.entries));
    const auto out = scratch.path() / "out";
    fs::create_directory(out);
    const auto unpacked = unpack_package(archive, out, 1 << 20);
    ASSERT_FALSE(unpacked) << c.name;
    EXPECT_NE(unpacked.error().find(c.expected), std::string::npos) << c.name << ": " << unpacked.error();
    EXPECT_FALSE(fs::exists(scratch.path() / "OUTSIDE")) << c.name;
  }
}

TEST(Unpack, RefusesDamagedArchivesAndTooMuchContent) {
  // The archive holds 5000 bytes of content, so the 4096-byte limit in the third case is exceeded.
  const auto good = tar_gz({{.name = "big", .data = random_bytes(5000)}});
  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"not gzip", "plain tar or anything else", 1 << 20, "不是 gzip"},
      {"cut short", good.substr(0, good.size() / 2), 1 << 20, "更新包无效"},
      {"over the limit", good, 4096, "超过上限"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    const auto archive = scratch.write("p.tar.gz", c.bytes);
    fs::create_directory(scratch.path() / "out");
    const auto unpacked = unpack_package(archive, scratch.path() / "out", c.limit);
    ASSERT_FALSE(unpacked) << c.name;
    EXPECT_NE(unpacked.error().find(c.expected), std::string::npos) << c.name << ": " << unpacked.error();
  }
}

// ---------------------------------------------------------------- settings

TEST(Settings, TheInstalledTreeIsTheFolderAboveBin) {
  // The install root is expected to be the parent of the bin folder holding the executable, with
  // the executable path stored relative to that root.
  const auto installed = update_settings("https://feed", "key", "1.6.3", "/opt/tallyvane/bin/tallyvane");
  EXPECT_EQ(installed.install_root, fs::path("/opt/tallyvane"));
  EXPECT_EQ(installed.executable, fs::path("bin/tallyvane"));
  EXPECT_EQ(installed.endpoint, "https://feed");
  // A binary outside a bin folder, one directly in /bin (whose root would be "/") and a relative
  // path all give an empty install root.
  for (const char* elsewhere : {"/home/u/build/tallyvane", "/bin/tallyvane", "relative/bin/tallyvane"}) {
    EXPECT_TRUE(update_settings("", "", "1.6.3", elsewhere).install_root.empty()) << elsewhere;
  }
}

// ---------------------------------------------------------------- whole update

// An installed tree under scratch/opt/tallyvane, a key pair, and two local
// servers: the feed and the file host.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    // only-in-old.txt lets ReplacesTheInstalledTree check that the old tree is swapped out as a
    // whole, not merged with the new one.
    scratch.write("opt/tallyvane/bin/tallyvane", "old program");
    scratch.write("opt/tallyvane/bin/libpdfium.so", "old pdfium");
    scratch.write("opt/tallyvane/share/tallyvane/CHANGELOG.md", "old log");
    scratch.write("opt/tallyvane/share/tallyvane/only-in-old.txt", "stale");
    fs::permissions(root / "bin/tallyvane", fs::perms(0755));
    // `before` is the reference that expect_untouched compares with; tests that add files retake
    // it.
    before = snapshot(root);
  }

  UpdateSettings settings() const {
    UpdateSettings s;
    // The endpoint points at the feed gateway, and the manifest there points at the files gateway.
    s.endpoint = feed.base_url() + "/software/tallyvane/latest.json";
    s.pubkey = key.pubkey_base64;
    s.current_version = "1.6.3";
    s.install_root = root;
    s.executable = "bin/tallyvane";
    return s;
  }

  // random_bytes is deterministic, so every call returns byte-for-byte the same tree, and two
  // packages built from it are identical.
  static std::vector<TarEntry> new_tree() {
    return {{.name = "./", .type = '5', .mode = 0755},
            {.name = "./bin/", .type = '5', .mode = 0755},
            {.name = "./bin/tallyvane", .data = "new program", .mode = 0755},
            {.name = "./bin/libpdfium.so", .data = random_bytes(300000)},
            {.name = "./share/", .type = '5', .mode = 0755},
            {.name = "./share/tallyvane/", .type = '5', .mode = 0755},
            {.name = "./share/tallyvane/CHANGELOG.md", .data = "new log"}};
  }

  // Serves `package` signed as `minisig` under a manifest of `version`.
  void publish(const std::string& package, const std::string& minisig, const std::string& version = "1.7.0") {
    // The package reply is set first, then a manifest whose URL points at it and which carries the
    // signature in base64.
    files.reply_with({.headers = {"Content-Type: application/gzip"}, .body = package});
    feed.reply_with(FakeReply::json(
        manifest(version, files.base_url() + "/tallyvane-1.7.0.tar.gz", base64(minisig)).dump()));
  }

  // A package of `entries` and its signature by `signer`.
  std::pair<std::string, std::string> signed_package(const std::vector<TarEntry>& entries, const KeyPair& signer) {
    // Each call reuses signing/package.tar.gz, so the file and its .minisig are overwritten; the
    // signature is read back immediately, before the next call.
    const auto bytes = tar_gz(entries);
    const auto file = scratch.write("signing/package.tar.gz", bytes);
    return {bytes, sign(signer, file)};
  }

  Result<void> update(std::vector<DownloadEvent>& events, const UpdateSettings& with) {
    // A failed check and an absent offer both turn into errors, so callers only see success once
    // an install has run.
    const auto offer = check_for_update(with);
    if (!offer) return fail(offer.error());
    if (!offer->has_value()) return fail("no offer");
    return download_and_install(with, **offer, [&events](const DownloadEvent& e) { events.push_back(e); });
  }

  // The installed tree is as it was and nothing was left beside it or in
  // the temporary folder.
  void expect_untouched() const {
    EXPECT_EQ(snapshot(root), before);
    // Only "tallyvane" may remain beside the install root, so no staging or backup folder may be
    // left there.
    EXPECT_EQ(names_in(root.parent_path()), std::vector<std::string>{"tallyvane"});
    EXPECT_TRUE(tmp.leftovers().empty());
  }

  ScratchDir scratch;
  // This depends on scratch being declared, and so constructed, first.
  fs::path root = scratch.path() / "opt/tallyvane";
  std::map<std::string, std::string> before;
  KeyPair key = make_key_pair(scratch.path() / "keys");
  FakeGateway feed;
  FakeGateway files;
  // Declared last, so it is destroyed first, before the scratch folder it does not contain.
  testing::PrivateTmpdir tmp;  // made last: the scratch folder lies outside it
};

TEST_F(Update, ReplacesTheInstalledTreeAndReportsTheDownload) {
  // The signed package is built from new_tree() and published on the local file host before the
  // update runs.
  const auto [package, minisig] = signed_package(new_tree(), key);
  publish(package, minisig);
  std::vector<DownloadEvent> events;
  const auto updated = update(events, settings());
  ASSERT_TRUE(updated) << updated.error();

  const auto after = snapshot(root);
  EXPECT_EQ(after.at("bin/tallyvane"), "new program");
  EXPECT_EQ(after.at("share/tallyvane/CHANGELOG.md"), "new log");
  EXPECT_FALSE(after.contains("share/tallyvane/only-in-old.txt")) << "the old tree is gone";
  EXPECT_TRUE(executable(root / "bin/tallyvane"));
  EXPECT_EQ(names_in(root.parent_path()), std::vector<std::string>{"tallyvane"});
  EXPECT_TRUE(tmp.leftovers().empty()) << "the downloaded package is removed";
  EXPECT_EQ(files.requests().at(0).path, "/tallyvane-1.7.0.tar.gz");
  EXPECT_EQ(feed.requests().at(0).path, "/software/tallyvane/latest.json");

  // The expected sequence is one started event carrying the package size, progress events whose
  // chunk lengths add up to exactly that size, and a final finished event.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
  EXPECT_EQ(events.front().content_length, package.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::finished);
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::progress);
    received += events[i].chunk_length;
  }
  EXPECT_EQ(received, package.size());
}

TEST_F(Update, WorksWithoutAContentLength) {
  const auto [package, minisig] = signed_package(new_tree(), key);
  publish(package, minisig);
  FakeReply unsized;
  // Without a Content-Length, the body ends when the connection closes, so the started event is
  // expected to carry no length.
  unsized.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + package;
  files.reply_with(unsized);
  std::vector<DownloadEvent> events;
  const auto updated = update(events, settings());
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(read_file(root / "bin/tallyvane"), "new program");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
  EXPECT_EQ(events.front().content_length, std::nullopt);
}

TEST_F(Update, RefusedPackagesLeaveTheInstalledTreeAlone) {
  const auto [package, minisig] = signed_package(new_tree(), key);
  const auto other_key = make_key_pair(scratch.path() / "other-keys");
  // new_tree is deterministic, so this is a valid signature by the other key over exactly the
  // bytes of `package`.
  const auto [_, by_other_key] = signed_package(new_tree(), other_key);
  auto tampered = package;
  // XOR with 0x20 flips one bit in the middle byte, leaving the size unchanged.
  tampered[tampered.size() / 2] ^= 0x20;
  auto bad_comment = minisig;
  // "FORGE" overwrites the first 5 characters of the trusted comment text.
  bad_comment.replace(bad_comment.find("\ntrusted comment: ") + 18, 5, "FORGE");
  const auto [no_program, no_program_sig] =
      signed_package({{.name = "share/tallyvane/CHANGELOG.md", .data = "x"}}, key);
  const auto [escaping, escaping_sig] =
      signed_package({{.name = "bin/tallyvane", .data = "x", .mode = 0755}, {.name = "../escaped", .data = "x"}},
                     key);
  struct Case {
    std::string name;
    std::string package;
    std::string minisig;
    std::string expected;
  };
  const Case cases[] = {
      {"tampered package", tampered, minisig, "签名与更新包不符"},
      {"signed by another key", package, by_other_key, "不是内置公钥"},
      {"trusted comment changed", package, bad_comment, "可信注释的签名无效"},
      {"no program in the package", no_program, no_program_sig, "没有可执行的 bin/tallyvane"},
      {"entry climbing out", escaping, escaping_sig, "指向目录之外"},
  };
  for (const auto& c : cases) {
    // Each case republishes, replacing both gateway replies before the next update.
    publish(c.package, c.minisig);
    std::vector<DownloadEvent> events;
    const auto updated = update(events, settings());
    ASSERT_FALSE(updated) << c.name;
    EXPECT_NE(updated.error().find(c.expected), std::string::npos) << c.name << ": " << updated.error();
    expect_untouched();
    EXPECT_FALSE(fs::exists(scratch.path() / "opt/escaped")) << c.name;
  }
}

TEST_F(Update, RefusesToSwapATreeHoldingForeignFiles) {
  // A shared prefix such as /usr/local: replacing it would lose the rest.
  scratch.write("opt/tallyvane/lib/other-program.so", "not ours");
  scratch.write("opt/tallyvane/bin/other-tool", "not ours");
  before = snapshot(root);
  const auto [package, minisig] = signed_package(new_tree(), key);
  publish(package, minisig);
  std::vector<DownloadEvent> events;
  const auto updated = update(events, settings());
  ASSERT_FALSE(updated);
  EXPECT_NE(updated.error().find("不属于本程序"), std::string::npos) << updated.error();
  expect_untouched();
}

TEST_F(Update, TransferFailuresAreErrorsAndInstallNothing) {
  const auto [package, minisig] = signed_package(new_tree(), key);
  struct Case {
    std::string name;
    FakeReply reply;
    std::uint64_t max_package_bytes;
    std::string expected;
  };
  FakeReply cut;
  // The reply announces the full length but sends only a third of the body before closing, so the
  // transfer is expected to fail.
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) + "\r\nConnection: close\r\n\r\n" +
            package.substr(0, package.size() / 3);
  FakeReply unsized_too_big;
  unsized_too_big.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + package;
  // "announced too big" is refused by its Content-Length. The unsized case has to be stopped by
  // counting bytes as they arrive, at 1000.
  const Case cases[] = {
      {"cut off", cut, 1 << 20, "下载更新失败: 网络请求失败"},
      {"not found", {.status = 404, .body = "no"}, 1 << 20, "404"},
      {"closed without reply", {.close_without_reply = true}, 1 << 20, "网络请求失败"},
      {"announced too big", {.body = package}, 1000, "超过大小上限"},
      {"too big without a length", unsized_too_big, 1000, "超过大小上限"},
  };
  for (const auto& c : cases) {
    publish(package, minisig);
    files.reply_with(c.reply);
    auto limited = settings();
    limited.max_package_bytes = c.max_package_bytes;
    std::vector<DownloadEvent> events;
    const auto updated = update(events, limited);
    ASSERT_FALSE(updated) << c.name;
    EXPECT_NE(updated.error().find(c.expected), std::string::npos) << c.name << ": " << updated.error();
    // No failed transfer may report a finished download.
    for (const auto& event : events) {
      EXPECT_NE(event.kind, DownloadEvent::Kind::finished) << c.name;
    }
    expect_untouched();
  }
}

TEST_F(Update, CheckFailuresAndTheNewestVersion) {
  auto unreachable = settings();
  {
    // The gateway is destroyed at the end of this block, leaving its address for a request the
    // test expects to fail at the network level.
    FakeGateway gone;
    unreachable.endpoint = gone.base_url() + "/software/tallyvane/latest.json";
  }
  const auto refused = check_for_update(unreachable);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("无法获取更新信息: 网络请求失败"), std::string::npos) << refused.error();

  feed.reply_with({.status = 500, .body = "oops"});
  const auto server_error = check_for_update(settings());
  ASSERT_FALSE(server_error);
  EXPECT_NE(server_error.error().find("500"), std::string::npos) << server_error.error();

  feed.reply_with(FakeReply::json("{\"version\": "));
  const auto garbage = check_for_update(settings());
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.error().find("更新信息格式错误"), std::string::npos) << garbage.error();

  // With the feed offering the current version, no offer results and the file host is never
  // contacted.
  publish("unused", "unused", "1.6.3");
  const auto same = check_for_update(settings());
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(same->has_value());
  EXPECT_TRUE(files.requests().empty());
}

// ---------------------------------------------------------------- service

// Waits for one answer of the service.
struct Answer {
  std::promise<Result<std::string>> promise;
  std::future<Result<std::string>> future = promise.get_future();
  Responder responder() {
    return [this](Result<std::string> result) { promise.set_value(std::move(result)); };
  }
  Result<std::string> get() { return future.get(); }
};

// The calls run in order: an install before any check is refused, a check stores an offer, an
// install consumes it, a second install is refused, and a check finding no newer version answers
// "null".
TEST_F(Update, TheServiceInstallsWhatItsLastCheckOffered) {
  Updater updater(settings());
  Answer nothing_checked;
  updater.download_and_install([](const nlohmann::ordered_json&) {}, nothing_checked.responder());
  const auto early = nothing_checked.get();
  ASSERT_FALSE(early);
  EXPECT_NE(early.error().find("没有可安装的更新"), std::string::npos);

  const auto [package, minisig] = signed_package(new_tree(), key);
  publish(package, minisig);
  Answer checked;
  updater.check(checked.responder());
  const auto offer = checked.get();
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(json::parse(*offer)["version"], "1.7.0");
  EXPECT_EQ(json::parse(*offer)["currentVersion"], "1.6.3");

  std::vector<nlohmann::ordered_json> events;
  Answer installed;
  updater.download_and_install([&events](const nlohmann::ordered_json& event) { events.push_back(event); },
                               installed.responder());
  const auto done = installed.get();
  ASSERT_TRUE(done) << done.error();
  // A successful install answers with the JSON text "null".
  EXPECT_EQ(*done, "null");
  EXPECT_EQ(read_file(root / "bin/tallyvane"), "new program");
  ASSERT_GE(events.size(), 3u);
  // Service events are JSON objects with the names "Started", "Progress" and "Finished", and the
  // started event carries the announced size as contentLength.
  EXPECT_EQ(events.front().dump(), R"({"event":"Started","data":{"contentLength":)" +
                                       std::to_string(package.size()) + "}}");
  EXPECT_EQ(events[1]["event"], "Progress");
  EXPECT_TRUE(events[1]["data"]["chunkLength"].is_number_unsigned());
  EXPECT_EQ(events.back().dump(), R"({"event":"Finished"})");

  Answer again;
  updater.download_and_install([](const nlohmann::ordered_json&) {}, again.responder());
  EXPECT_FALSE(again.get()) << "an installed offer is not installed twice";

  feed.reply_with(FakeReply::json(manifest("1.6.3").dump()));
  Answer newest;
  updater.check(newest.responder());
  const auto none = newest.get();
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, "null");
}

TEST_F(Update, ClosingTheServiceStopsADownloadUnderWay) {
  const auto [package, minisig] = signed_package(new_tree(), key);
  publish(package, minisig);
  // stall_body keeps the download open, so the updater is still receiving when it is destroyed.
  files.reply_with({.body = package, .stall_body = true});
  // Declared outside the block, so it outlives the updater whose responder writes to it.
  Answer installed;
  std::promise<void> started;
  {
    Updater updater(settings());
    Answer checked;
    updater.check(checked.responder());
    ASSERT_TRUE(checked.get());
    updater.download_and_install(
        [&started](const nlohmann::ordered_json& event) {
          if (event["event"] == "Started") started.set_value();
        },
        installed.responder());
    // Waiting for the Started event guarantees the destructor runs during the transfer, not before
    // it begins.
    started.get_future().wait();
  }
  const auto result = installed.get();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("已取消"), std::string::npos) << result.error();
  expect_untouched();
}

TEST_F(Update, ClosingTheServiceStopsACheckUnderWay) {
  feed.reply_with({.body = manifest("1.7.0").dump(), .stall_body = true});
  Answer checked;
  {
    Updater updater(settings());
    updater.check(checked.responder());
    while (feed.requests().empty()) std::this_thread::yield();
  }
  const auto result = checked.get();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("已取消"), std::string::npos) << result.error();
}

// The end of the program runs in a process of its own, and no destructor
// with it: a download under way must not stay behind in the temporary
// directory.
using UpdateDeathTest = Update;

// EXPECT_EXIT runs the body in a child process. The updater is leaked and _Exit skips destructors,
// so only close_temp_dirs can remove the partial download. The child exits with 0 when nothing is
// left, 1 with leftovers printed, and 2 if the check failed.
TEST_F(UpdateDeathTest, TheEndOfTheProgramRemovesADownloadUnderWay) {
  const auto [package, minisig] = signed_package(new_tree(), key);
  publish(package, minisig);
  files.reply_with({.body = package, .stall_body = true});
  EXPECT_EXIT(
      {
        auto* updater = new Updater(settings());
        Answer checked;
        updater->check(checked.responder());
        if (!checked.get()) std::_Exit(2);
        std::promise<void> started;
        Answer installed;
        updater->download_and_install(
            [&started](const nlohmann::ordered_json& event) {
              if (event["event"] == "Started") started.set_value();
            },
            installed.responder());
        started.get_future().wait();
        close_temp_dirs();
        const auto left = tmp.leftovers();
        for (const auto& path : left) std::fprintf(stderr, "left behind: %s\n", path.c_str());
        std::_Exit(left.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DownloadEvents, CarryThePagesKeys) {
  // An unknown length serialises as a null contentLength, and a progress event carries only its
  // chunkLength.
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::started, std::nullopt, 0}).dump(),
            R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(download_event_json({DownloadEvent::Kind::progress, std::nullopt, 16384}).dump(),
            R"({"event":"Progress","data":{"chunkLength":16384}})");
}

}  // namespace
}  // namespace tallyvane
