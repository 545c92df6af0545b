/*
 * Checks four helpers against real trees built in a ScratchDir. walk_folder is tested for visiting
 * order and for how it treats links, missing roots and unreadable folders. path_kind,
 * is_regular_file and is_directory are tested for how they classify a path after following links.
 * path_of_text is tested for mapping UTF-8 text back to an entry whose stored name is in another
 * encoding. The walk tests gather reported paths with walk and locate them with position, and the
 * encoding tests share GbkTree.
 */
#include "folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "unprivileged.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Collects every path walk_folder hands to its callback, in the order reported, so tests can check
// both membership and order.
std::vector<std::string> walk(const std::string& root) {
  std::vector<std::string> paths;
  walk_folder(root, [&](const std::string& path) { paths.push_back(path); });
  return paths;
}

// Index of the first equal entry, or paths.size() when none matches; with three paths and no match
// the answer is 3, so comparing against the size tells present from absent.
std::size_t position(const std::vector<std::string>& paths, const std::string& path) {
  return static_cast<std::size_t>(std::find(paths.begin(), paths.end(), path) - paths.begin());
}

TEST(FolderWalk, StartsWithTheRootAndGoesDepthFirst) {
  ScratchDir dir;
  dir.write("a/b/deep.pdf", "x");
  dir.write("a/top.txt", "x");
  dir.write("c/other.pdf", "x");
  const std::string root = dir.path().string();
  const auto paths = walk(root);

  // Seven entries: the root, a, a/b, a/b/deep.pdf, a/top.txt, c and c/other.pdf, so folders are
  // reported as entries too.
  ASSERT_EQ(paths.size(), 7u);
  EXPECT_EQ(paths.front(), root);
  // Each folder's subtree follows right after the folder's own entry.
  const std::size_t a = position(paths, root + "/a");
  const std::size_t b = position(paths, root + "/a/b");
  const std::size_t deep = position(paths, root + "/a/b/deep.pdf");
  const std::size_t top = position(paths, root + "/a/top.txt");
  ASSERT_LT(deep, paths.size());
  EXPECT_LT(a, b);
  // Depth first: the file inside a/b comes immediately after a/b, before a's other children.
  EXPECT_EQ(deep, b + 1);
  // a's subtree has four entries (a, a/b, deep.pdf, top.txt), so all of them must lie at positions
  // a through a+3.
  EXPECT_LT(std::max(deep, top), a + 4);
}

TEST(FolderWalk, ListsLinksWithoutEnteringThem) {
  ScratchDir dir;
  dir.write("real/inside.pdf", "x");
  dir.write("tree/file.pdf", "x");
  const fs::path tree = dir.path() / "tree";
  fs::create_directory_symlink(dir.path() / "real", tree / "linked_dir");
  fs::create_symlink(dir.path() / "missing.pdf", tree / "broken.pdf");
  fs::create_directory_symlink(tree, tree / "loop");

  const auto paths = walk(tree.string());
  const std::vector<std::string> expected = {tree.string() + "/broken.pdf", tree.string() + "/file.pdf",
                                             tree.string() + "/linked_dir", tree.string() + "/loop"};
  // Drops the root and sorts, because only which entries appear matters here; nothing under
  // linked_dir or loop may appear, which also keeps the self-referring loop from recursing.
  std::vector<std::string> below(paths.begin() + 1, paths.end());
  std::sort(below.begin(), below.end());
  EXPECT_EQ(below, expected);
}

TEST(FolderWalk, FollowsARootGivenAsALink) {
  ScratchDir dir;
  dir.write("real/inside.pdf", "x");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  const std::string root = (dir.path() / "alias").string();
  // Entries are reported under the alias the caller gave, not under the link's target.
  EXPECT_EQ(walk(root), (std::vector<std::string>{root, root + "/inside.pdf"}));
}

TEST(FolderWalk, MissingRootYieldsNothing) {
  ScratchDir dir;
  EXPECT_TRUE(walk((dir.path() / "nope").string()).empty());
}

TEST(FolderWalk, UnreadableFolderIsListedButNotEntered) {
  ScratchDir dir;
  dir.write("locked/hidden.pdf", "x");
  dir.write("open/seen.pdf", "x");
  const fs::path locked = dir.path() / "locked";
  // Mode 0 removes read and search rights from the folder.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // A process with superuser rights would ignore mode 0, so the walk runs through
  // run_unprivileged; the lambda's three checks require that locked is listed, its file is not,
  // and the walk still reaches open.
  EXPECT_TRUE(testing::run_unprivileged(dir.path(), [&] {
    const auto paths = walk(dir.path().string());
    return position(paths, locked.string()) < paths.size() &&
           position(paths, locked.string() + "/hidden.pdf") == paths.size() &&
           position(paths, dir.path().string() + "/open/seen.pdf") < paths.size();
  }));
  // Gives owner rights back so the tree can be deleted afterward.
  chmod(locked.c_str(), 0700);
}

// What a path names, through links, and for a link that reaches nothing,
// why.
TEST(FileKinds, FollowLinks) {
  ScratchDir dir;
  dir.write("f.pdf", "x");
  fs::create_directory(dir.path() / "d");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "f.pdf", dir.path() / "lf");
  fs::create_directory_symlink(dir.path() / "d", dir.path() / "ld");
  // Relative target, resolved against the link's own folder.
  fs::create_symlink("fifo", dir.path() / "lfifo");
  fs::create_symlink("/dev/null", dir.path() / "null");
  fs::create_symlink(dir.path() / "gone", dir.path() / "broken");
  // Resolving this treats a regular file as a folder, so no target can exist and it counts as
  // dangling.
  fs::create_symlink("f.pdf/inside", dir.path() / "through-file");
  // loop-a and loop-b point at each other, so resolution never ends; that is reported as
  // link_loop, not as dangling.
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  // A 300-byte target component exceeds the usual 255-byte name limit, so the target cannot even
  // be looked up.
  fs::create_symlink(std::string(300, 'x'), dir.path() / "name-too-long");
  const struct {
    const char* name;
    PathKind kind;
  } cases[] = {
      {"f.pdf", PathKind::file},
      {"lf", PathKind::file},
      {"d", PathKind::folder},
      {"ld", PathKind::folder},
      {"fifo", PathKind::fifo},
      {"lfifo", PathKind::fifo},
      {"null", PathKind::device},
      {"broken", PathKind::dangling_link},
      {"through-file", PathKind::dangling_link},
      {"loop-a", PathKind::link_loop},
      {"name-too-long", PathKind::unreachable_link},
      {"missing", PathKind::none},
  };
  for (const auto& c : cases) {
    const std::string path = (dir.path() / c.name).string();
    EXPECT_EQ(path_kind(path), c.kind) << c.name;
    // The boolean helpers agree with path_kind: true only for a file or a folder, reached directly
    // or through a link, and false for every other kind including none.
    EXPECT_EQ(is_regular_file(path), c.kind == PathKind::file) << c.name;
    EXPECT_EQ(is_directory(path), c.kind == PathKind::folder) << c.name;
  }
}

// A folder as a Windows ZIP unpacks with an older tool: GBK names (发票.pdf
// in 测试), beside UTF-8 ones.
struct GbkTree {
  // Declared first, because members are initialised in declaration order and each write below
  // needs dir.
  ScratchDir dir;
  std::string root = dir.path().string();
  std::string invoice = dir.write("\xB7\xA2\xC6\xB1.pdf", "gbk").string();
  std::string nested = dir.write("\xB2\xE2\xCA\xD4/\xB7\xA2\xC6\xB1.pdf", "nested").string();
  // A UTF-8 folder beside the GBK ones, so one path can mix both encodings.
  std::string plain = dir.write("财务/a.pdf", "utf-8").string();
};

TEST(PathOfText, FindsEachComponentByItsDecodedName) {
  GbkTree tree;
  const std::string& root = tree.root;
  EXPECT_EQ(path_of_text(root + "/发票.pdf"), tree.invoice);
  EXPECT_EQ(path_of_text(root + "/测试/发票.pdf"), tree.nested);
  EXPECT_EQ(path_of_text(root + "/测试"), root + "/\xB2\xE2\xCA\xD4");
  // Only the component that does not exist as written is replaced; the .. and the UTF-8 folder
  // pass through byte for byte.
  EXPECT_EQ(path_of_text(root + "/测试/../财务/a.pdf"), root + "/\xB2\xE2\xCA\xD4/../财务/a.pdf");
  // A path that exists as written is taken as it is.
  EXPECT_EQ(path_of_text(root + "/财务//a.pdf"), root + "/财务//a.pdf");
  EXPECT_EQ(testing::read_file(*path_of_text(root + "/测试/发票.pdf")), "nested");
}

TEST(PathOfText, NamesNothingWhereNoEntryOrSeveralFit) {
  GbkTree tree;
  const std::string& root = tree.root;
  // Two names that decode alike (0xFE and 0xFF both become U+FFFD): the
  // text cannot tell which one it names.
  tree.dir.write("x\xFE.pdf", "one");
  tree.dir.write("x\xFF.pdf", "other");
  // No entry decodes to the name, a middle or final component is missing, or the text is relative:
  // each gives nullopt.
  for (const std::string& text : {root + "/x\uFFFD.pdf", root + "/票.pdf", root + "/测试/无.pdf",
                                  root + "/无/发票.pdf", std::string("测试/发票.pdf")}) {
    EXPECT_EQ(path_of_text(text), std::nullopt) << text;
  }
}

TEST(PathOfText, PrefersTheNameAsWrittenOverADecodedOne) {
  GbkTree tree;
  // The GBK file decodes to the same text, yet the exact match wins instead of counting as a
  // second fit.
  const auto same = tree.dir.write("发票.pdf", "utf-8 name");
  EXPECT_EQ(path_of_text(tree.root + "/发票.pdf"), same.string());
}

}  // namespace
}  // namespace tallyvane
