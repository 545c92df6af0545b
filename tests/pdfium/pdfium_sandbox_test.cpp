// Inside libpdfium.so: the engine instance with its trap boundary and memory
// ceiling, instances on several threads, and the read-only view of the font
// folders they share through their file calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pdf_writer.h"
#include "sandbox.h"
#include "sandbox_files.h"
#include "scratch_dir.h"

namespace tallyvane::pdfium_sandbox {
namespace {

namespace fs = std::filesystem;
using tallyvane::testing::ScratchDir;

// --- the file layer ----------------------------------------------------------

TEST(SandboxPaths, NormalizeCollapsesDotsAndSlashes) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {"/", "/"},
      {"/usr//share/./fonts/", "/usr/share/fonts"},
      {"/usr/share/fonts/../../etc/passwd", "/usr/etc/passwd"},
      {"/../../etc", "/etc"},
      {"/a/b/..", "/a"},
      {"/a/./b/../../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.path), c.normal) << c.path;
}

// A font folder with files, a sub folder, links inside and out, and a FIFO;
// beside it a file the guest must never see.
class FontFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("fonts/b-font.ttf", "font b");
    dir_.write("fonts/a-font.ttf", "font a contents");
    dir_.write("fonts/sub/c-font.otf", "font c");
    dir_.write("secret.txt", "not for the guest");
    dir_.write("elsewhere/d-font.ttf", "font d");
    fs::create_symlink(root() / "a-font.ttf", root() / "link-inside.ttf");
    fs::create_symlink(dir_.path() / "secret.txt", root() / "link-outside.ttf");
    fs::create_symlink(dir_.path() / "elsewhere", root() / "folder-outside");
    ASSERT_EQ(mkfifo((root() / "pipe.ttf").c_str(), 0600), 0);
  }

  fs::path root() const { return dir_.path() / "fonts"; }
  std::string guest(const std::string& relative) const { return (dir_.path() / relative).string(); }

  ScratchDir dir_;
};

TEST_F(FontFolder, OnlyPathsInsideTheFoldersResolve) {
  SandboxFileSystem files({root().string()});
  const struct {
    std::string path;
    int error;  // 0: resolves
  } cases[] = {
      {guest("fonts"), 0},
      {guest("fonts/a-font.ttf"), 0},
      {guest("fonts/sub/c-font.otf"), 0},
      {guest("fonts/sub/../a-font.ttf"), 0},
      {guest("fonts/link-inside.ttf"), 0},
      {guest("fonts/../secret.txt"), guest_errno::kNoEntry},
      {guest("fonts/link-outside.ttf"), guest_errno::kNoEntry},
      {guest("fonts/folder-outside/d-font.ttf"), guest_errno::kNoEntry},
      {guest("secret.txt"), guest_errno::kNoEntry},
      {guest("fonts/missing.ttf"), guest_errno::kNoEntry},
      {guest("fonts-not-really/a-font.ttf"), guest_errno::kNoEntry},
      {"/etc/passwd", guest_errno::kNoEntry},
      {"/", guest_errno::kNoEntry},
  };
  for (const auto& c : cases) {
    const auto resolved = files.resolve(c.path);
    if (c.error == 0) {
      EXPECT_TRUE(std::holds_alternative<std::string>(resolved)) << c.path;
    } else {
      ASSERT_TRUE(std::holds_alternative<int>(resolved)) << c.path;
      EXPECT_EQ(std::get<int>(resolved), c.error) << c.path;
    }
  }
}

TEST_F(FontFolder, FilesOpenReadOnly) {
  SandboxFileSystem files({root().string()});
  const int fd = files.open(guest("fonts/a-font.ttf"), 0);
  ASSERT_GE(fd, SandboxFileSystem::kFirstFd);
  uint8_t buffer[64] = {};
  EXPECT_EQ(files.read(fd, buffer, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "font");
  EXPECT_EQ(files.seek(fd, -8, SEEK_END), 7);
  EXPECT_EQ(files.read(fd, buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "contents");
  struct ::stat info {};
  EXPECT_EQ(files.fstat(fd, &info), 0);
  EXPECT_EQ(info.st_size, 15);
  EXPECT_EQ(files.close(fd), 0);
  EXPECT_EQ(files.close(fd), -guest_errno::kBadFile);
  EXPECT_EQ(files.read(fd, buffer, 1), -guest_errno::kBadFile);

  const struct {
    const char* path;
    uint32_t flags;
    int result;
  } refused[] = {
      {"fonts/a-font.ttf", 1 /* O_WRONLY */, -guest_errno::kReadOnly},
      {"fonts/a-font.ttf", 2 /* O_RDWR */, -guest_errno::kReadOnly},
      {"fonts/new.ttf", guest_open::kCreate, -guest_errno::kReadOnly},
      {"fonts/a-font.ttf", guest_open::kTruncate, -guest_errno::kReadOnly},
      {"fonts/a-font.ttf", guest_open::kAppend, -guest_errno::kReadOnly},
      {"fonts/a-font.ttf", guest_open::kDirectory, -guest_errno::kNotDirectory},
      {"fonts/pipe.ttf", 0, -guest_errno::kAccess},
      {"fonts/link-outside.ttf", 0, -guest_errno::kNoEntry},
      {"secret.txt", 0, -guest_errno::kNoEntry},
  };
  for (const auto& c : refused) EXPECT_EQ(files.open(guest(c.path), c.flags), c.result) << c.path;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "contents");
}

TEST_F(FontFolder, FolderListingIsSortedAndShowsOnlyWhatOpens) {
  SandboxFileSystem files({root().string()});
  const int fd = files.open(guest("fonts"), guest_open::kDirectory);
  ASSERT_GE(fd, SandboxFileSystem::kFirstFd);
  const auto* listing = files.listing(fd);
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> names;
  for (const auto& entry : *listing) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a-font.ttf", "b-font.ttf", "link-inside.ttf", "sub"}));
  EXPECT_EQ(listing->back().type, DT_DIR);
  EXPECT_EQ(listing->front().type, DT_REG);

  uint8_t byte;
  EXPECT_EQ(files.read(fd, &byte, 1), -guest_errno::kIsDirectory);
  const auto nested = files.absolute(fd, "sub/./c-font.otf");
  ASSERT_TRUE(std::holds_alternative<std::string>(nested));
  EXPECT_EQ(std::get<std::string>(nested), guest("fonts/sub/c-font.otf"));
  EXPECT_EQ(std::get<int>(files.absolute(fd + 1, "c-font.otf")), guest_errno::kBadFile);
  EXPECT_EQ(std::get<int>(files.absolute(-100, "")), guest_errno::kNoEntry);
  // Listing positions: rewinding and moving forward, never before the start.
  EXPECT_EQ(files.seek(fd, 560, SEEK_SET), 560);
  EXPECT_EQ(files.seek(fd, -1000, SEEK_CUR), -guest_errno::kInvalid);
  EXPECT_EQ(files.seek(fd, 0, SEEK_SET), 0);
}

TEST_F(FontFolder, OpenFilesAreLimited) {
  SandboxFileSystem files({root().string()});
  std::vector<int> fds;
  for (int i = 0; i < SandboxFileSystem::kMaxOpenFiles; ++i) {
    fds.push_back(files.open(guest("fonts/b-font.ttf"), 0));
    ASSERT_GE(fds.back(), SandboxFileSystem::kFirstFd);
  }
  EXPECT_EQ(files.open(guest("fonts/b-font.ttf"), 0), -guest_errno::kTooManyFiles);
  ASSERT_EQ(files.close(fds[10]), 0);
  // The lowest free number comes back.
  EXPECT_EQ(files.open(guest("fonts/b-font.ttf"), 0), fds[10]);
}

TEST_F(FontFolder, InstancesShareWhatTheFoldersHold) {
  const auto folders = std::make_shared<FontFolders>(std::vector<std::string>{root().string()});
  SandboxFileSystem first(folders);
  SandboxFileSystem second(folders);
  for (SandboxFileSystem* files : {&first, &second}) {
    for (int round = 0; round < 3; ++round) {
      const int fd = files->open(guest("fonts/link-inside.ttf"), 0);
      ASSERT_GE(fd, SandboxFileSystem::kFirstFd);
      uint8_t buffer[32] = {};
      EXPECT_EQ(files->read(fd, buffer, sizeof buffer), 15);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 15), "font a contents");
      EXPECT_EQ(files->read(fd, buffer, sizeof buffer), 0);
      EXPECT_EQ(files->close(fd), 0);
    }
  }
  // The file and the link to it are one file on the host, opened once.
  const int fd = first.open(guest("fonts/a-font.ttf"), 0);
  ASSERT_GE(fd, SandboxFileSystem::kFirstFd);
  EXPECT_EQ(folders->files_opened(), 1u);

  const int listed_first = first.open(guest("fonts"), guest_open::kDirectory);
  const int listed_second = second.open(guest("fonts"), guest_open::kDirectory);
  EXPECT_EQ(first.listing(listed_first), second.listing(listed_second));
}

// --- the engine instance --------------------------------------------------------

struct SandboxDeleter {
  void operator()(Sandbox* sandbox) const { sandbox_destroy(sandbox); }
};
using SandboxPtr = std::unique_ptr<Sandbox, SandboxDeleter>;

template <typename Body>
int run_in(Sandbox* sandbox, Body body) {
  return sandbox_run(
      sandbox, [](Sandbox* s, void* context) { (*static_cast<Body*>(context))(s); }, &body);
}

uint32_t guest_copy(Sandbox* sandbox, const std::string& bytes) {
  uint32_t address = 0;
  run_in(sandbox, [&](Sandbox* s) {
    address = Z_pdfiumZ_malloc(&s->module, static_cast<uint32_t>(bytes.size() + 1));
  });
  uint8_t* target = address ? sandbox_guest(sandbox, address, bytes.size() + 1) : nullptr;
  if (target) {
    std::memcpy(target, bytes.data(), bytes.size());
    target[bytes.size()] = 0;
  }
  return address;
}

// Loads a one-page invoice inside the instance; its page count, or -1 on a
// trap.
int page_count_of_invoice(Sandbox* sandbox) {
  static const std::string pdf =
      tallyvane::testing::write_pdf({tallyvane::testing::standard_invoice_page()});
  const uint32_t buffer = guest_copy(sandbox, pdf);
  uint32_t count = 0;
  const int trap = run_in(sandbox, [&](Sandbox* s) {
    Z_pdfiumZ_FPDF_InitLibrary(&s->module);
    const uint32_t document =
        Z_pdfiumZ_FPDF_LoadMemDocument(&s->module, buffer, static_cast<uint32_t>(pdf.size()), 0);
    count = document ? Z_pdfiumZ_FPDF_GetPageCount(&s->module, document) : 0;
    if (document) Z_pdfiumZ_FPDF_CloseDocument(&s->module, document);
  });
  return trap == 0 ? static_cast<int>(count) : -1;
}

TEST(SandboxInstance, TrapsBreakOnlyTheirInstance) {
  // Each body makes the engine trap in a different way.
  const struct {
    const char* name;
    void (*body)(Sandbox*);
    wasm_rt_trap_t trap;
  } cases[] = {
      {"access outside guest memory",
       [](Sandbox* s) { Z_pdfiumZ_FPDF_GetPageCount(&s->module, 0x7ffffff0u); }, WASM_RT_TRAP_OOB},
      {"longjmp without setjmp",
       [](Sandbox* s) { Z_envZ__emscripten_throw_longjmp(&s->env); }, WASM_RT_TRAP_UNREACHABLE},
      {"call through a missing table entry",
       [](Sandbox* s) { Z_envZ_invoke_ii(&s->env, 0x00ffffffu, 0); }, WASM_RT_TRAP_CALL_INDIRECT},
      {"abort", [](Sandbox* s) { Z_envZ__abort_js(&s->env); }, WASM_RT_TRAP_UNREACHABLE},
      {"call stack exhausted",
       [](Sandbox* s) {
         s->call_depth = WASM_RT_MAX_CALL_STACK_DEPTH;
         Z_pdfiumZ_FPDF_GetLastError(&s->module);
       },
       WASM_RT_TRAP_EXHAUSTION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxPtr sandbox(sandbox_create());
    ASSERT_NE(sandbox, nullptr);
    EXPECT_EQ(run_in(sandbox.get(), c.body), c.trap);
    EXPECT_TRUE(sandbox->broken);
    bool ran = false;
    EXPECT_NE(run_in(sandbox.get(), [&](Sandbox*) { ran = true; }), 0);
    EXPECT_FALSE(ran);
    SandboxPtr fresh(sandbox_create());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(page_count_of_invoice(fresh.get()), 1);
  }
}

// Table entries standing in for engine functions called through invoke_ii:
// one returns, one longjmps, one calls the longjmping one through invoke_ii.
u32 returns_double(void*, u32 value) { return value * 2; }

u32 longjmps(void* self, u32) {
  Z_envZ__emscripten_throw_longjmp(static_cast<Z_pdfium_instance_t*>(self)->Z_env_instance);
  return 1000;  // never reached
}

u32 invokes_longjmps(void* self, u32 slot) {
  const u32 landed = Z_envZ_invoke_ii(static_cast<Z_pdfium_instance_t*>(self)->Z_env_instance, slot, 0);
  return landed + 7;
}

TEST(SandboxInstance, LongjmpLandsInTheInnermostInvoke) {
  SandboxPtr sandbox(sandbox_create());
  ASSERT_NE(sandbox, nullptr);
  wasm_rt_funcref_table_t* table = &sandbox->module.w2c___indirect_function_table;
  const uint32_t type = wasm_rt_register_func_type(1, 1, WASM_RT_I32, WASM_RT_I32);
  const uint32_t first = table->size;
  u32 (*const entries[])(void*, u32) = {returns_double, longjmps, invokes_longjmps};
  for (auto* entry : entries) {
    wasm_rt_grow_funcref_table(
        table, 1,
        wasm_rt_funcref_t{type, reinterpret_cast<wasm_rt_function_ptr_t>(entry), &sandbox->module});
  }
  u32 doubled = 0, thrown = 1, nested = 0, stack_before = 0, stack_after = 1;
  uint32_t depth_before = 0, depth_after = 1;
  ASSERT_EQ(run_in(sandbox.get(), [&](Sandbox* s) {
              stack_before = Z_pdfiumZ_emscripten_stack_get_current(&s->module);
              depth_before = s->call_depth;
              doubled = Z_envZ_invoke_ii(&s->env, first, 21);
              thrown = Z_envZ_invoke_ii(&s->env, first + 1, 0);
              nested = Z_envZ_invoke_ii(&s->env, first + 2, first + 1);
              stack_after = Z_pdfiumZ_emscripten_stack_get_current(&s->module);
              depth_after = s->call_depth;
            }),
            0);
  EXPECT_EQ(doubled, 42u);
  EXPECT_EQ(thrown, 0u);
  EXPECT_EQ(nested, 7u);  // the inner invoke caught it; the outer call went on
  EXPECT_EQ(stack_after, stack_before);
  EXPECT_EQ(depth_after, depth_before);
  EXPECT_FALSE(sandbox->broken);
  EXPECT_EQ(page_count_of_invoice(sandbox.get()), 1);

  // An entry of another type is refused, not called.
  EXPECT_EQ(run_in(sandbox.get(), [&](Sandbox* s) { Z_envZ_invoke_iii(&s->env, first, 1, 2); }),
            WASM_RT_TRAP_CALL_INDIRECT);
}

TEST(SandboxInstance, GuestMemoryGrowsUpToItsCeilingAndNoFurther) {
  SandboxPtr sandbox(sandbox_create());
  ASSERT_NE(sandbox, nullptr);
  const uint32_t before = sandbox->module.w2c_memory.size;
  uint32_t big = 0;
  ASSERT_EQ(run_in(sandbox.get(), [&](Sandbox* s) { big = Z_pdfiumZ_malloc(&s->module, 64u << 20); }), 0);
  EXPECT_NE(big, 0u);
  EXPECT_GT(sandbox->module.w2c_memory.size, before);
  EXPECT_NE(sandbox_guest(sandbox.get(), big, 64u << 20), nullptr);
  EXPECT_EQ(sandbox_guest(sandbox.get(), sandbox->module.w2c_memory.size - 4, 8), nullptr);
  EXPECT_FALSE(sandbox->broken);
  EXPECT_EQ(page_count_of_invoice(sandbox.get()), 1);

  // More than the ceiling stops the instance at once, without growing it.
  const uint32_t grown = sandbox->module.w2c_memory.size;
  for (const uint32_t size : {static_cast<uint32_t>(SANDBOX_MEMORY_CEILING), 0xf0000000u}) {
    SCOPED_TRACE(size);
    SandboxPtr fresh(sandbox_create());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(run_in(fresh.get(), [&](Sandbox* s) { Z_pdfiumZ_malloc(&s->module, size); }),
              WASM_RT_TRAP_EXHAUSTION);
    EXPECT_TRUE(fresh->broken);
    EXPECT_TRUE(fresh->out_of_memory);
    EXPECT_TRUE(fresh->out_of_memory_alone);
    EXPECT_LT(fresh->module.w2c_memory.size, grown);
  }
  EXPECT_EQ(page_count_of_invoice(sandbox.get()), 1);

  // Past the ceiling only with what the instance held when its document
  // began: a fresh instance might hold that document.
  SandboxPtr used(sandbox_create());
  ASSERT_NE(used, nullptr);
  ASSERT_EQ(run_in(used.get(), [](Sandbox* s) { Z_pdfiumZ_malloc(&s->module, 100u << 20); }), 0);
  used->document_base = used->module.w2c_memory.size;
  EXPECT_EQ(run_in(used.get(), [](Sandbox* s) { Z_pdfiumZ_malloc(&s->module, 450u << 20); }),
            WASM_RT_TRAP_EXHAUSTION);
  EXPECT_TRUE(used->out_of_memory);
  EXPECT_FALSE(used->out_of_memory_alone);
}

// Many small allocations, two million engine calls: several milliseconds of
// processor time even on a fast machine with nothing else to do (a tenth of
// it took 0.7 ms there, under the 1 ms limit below).
void churn(Sandbox* s) {
  for (int i = 0; i < 1000000; ++i) Z_pdfiumZ_free(&s->module, Z_pdfiumZ_malloc(&s->module, 16));
}

TEST(SandboxInstance, CallsStopAtTheDeadline) {
  SandboxPtr sandbox(sandbox_create());
  ASSERT_NE(sandbox, nullptr);
  sandbox_set_time_limit(sandbox.get(), 60000);
  EXPECT_EQ(run_in(sandbox.get(), churn), 0);
  EXPECT_EQ(page_count_of_invoice(sandbox.get()), 1);
  // The churn takes well over a millisecond of the thread's processor time.
  sandbox_set_time_limit(sandbox.get(), 1);
  sandbox_set_time_limit(sandbox.get(), 0);  // lifted again
  EXPECT_EQ(run_in(sandbox.get(), churn), 0);
  EXPECT_FALSE(sandbox->timed_out);

  sandbox_set_time_limit(sandbox.get(), 1);
  EXPECT_EQ(run_in(sandbox.get(), churn), WASM_RT_TRAP_EXHAUSTION);
  EXPECT_TRUE(sandbox->timed_out);
  EXPECT_TRUE(sandbox->broken);
  EXPECT_FALSE(sandbox->out_of_memory);
  SandboxPtr fresh(sandbox_create());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(page_count_of_invoice(fresh.get()), 1);
}

// Grows the instance's memory by `bytes` (a block it keeps); the trap code.
int grow_by(Sandbox* sandbox, uint32_t bytes) {
  return run_in(sandbox, [bytes](Sandbox* s) { Z_pdfiumZ_malloc(&s->module, bytes); });
}

// Past its share an instance needs the process's one grant: a second
// instance that needs it waits until the first is destroyed, while
// instances within their share go on; without the grant growth stops at
// the share.
TEST(SandboxInstance, OneInstanceAtATimeGrowsPastItsShare) {
  constexpr uint32_t kShare = static_cast<uint32_t>(SANDBOX_MEMORY_SHARE);
  SandboxPtr first(sandbox_create());
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(grow_by(first.get(), kShare - (32u << 20)), 0);
  EXPECT_LE(first->module.w2c_memory.size, SANDBOX_MEMORY_SHARE);
  EXPECT_FALSE(first->holds_grant);
  ASSERT_EQ(grow_by(first.get(), 64u << 20), 0);
  EXPECT_GT(first->module.w2c_memory.size, SANDBOX_MEMORY_SHARE);
  EXPECT_TRUE(first->holds_grant);

  std::atomic<bool> second_grew{false};
  std::thread second([&] {
    SandboxPtr sandbox(sandbox_create());
    if (sandbox && grow_by(sandbox.get(), kShare) == 0 && sandbox->holds_grant) second_grew = true;
  });
  std::thread small([] {
    SandboxPtr sandbox(sandbox_create());
    EXPECT_EQ(grow_by(sandbox.get(), 32u << 20), 0);
    EXPECT_FALSE(sandbox->holds_grant);
  });
  small.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_grew) << "a second instance grew past its share beside the first";
  first.reset();
  second.join();
  EXPECT_TRUE(second_grew);
}

// Instances on several threads at once, some of them trapping over and over:
// each call lands at its own instance's boundary and counts its own depth.
TEST(SandboxInstance, InstancesRunOnSeveralThreadsAtOnce) {
  constexpr int kReaders = 4;
  constexpr int kRounds = 6;
  SandboxPtr warm(sandbox_create());
  ASSERT_EQ(page_count_of_invoice(warm.get()), 1);  // the document is made once, here
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&] {
      SandboxPtr sandbox(sandbox_create());
      for (int round = 0; round < kRounds; ++round) {
        if (!sandbox || page_count_of_invoice(sandbox.get()) != 1 || sandbox->call_depth != 0) ++wrong;
      }
    });
  }
  std::atomic<int> traps{0};
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds * 4; ++round) {
        SandboxPtr sandbox(sandbox_create());
        if (!sandbox) continue;
        const int trap = run_in(sandbox.get(), [](Sandbox* s) {
          s->call_depth = WASM_RT_MAX_CALL_STACK_DEPTH;
          Z_pdfiumZ_FPDF_GetLastError(&s->module);
        });
        if (trap == WASM_RT_TRAP_EXHAUSTION) ++traps;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(traps, 2 * kRounds * 4);
}

// The first page's characters of a document, each with its loose box, as
// the engine reports them; empty when the document does not load.
struct PageCharacter {
  uint32_t code = 0;
  float box[4] = {};
  bool operator==(const PageCharacter& other) const {
    return code == other.code && std::memcmp(box, other.box, sizeof box) == 0;
  }
};

std::vector<PageCharacter> first_page_characters(Sandbox* sandbox, const std::string& pdf) {
  const uint32_t buffer = guest_copy(sandbox, pdf);
  const uint32_t rect = guest_copy(sandbox, std::string(sizeof(float) * 4, '\0'));
  std::vector<PageCharacter> characters;
  run_in(sandbox, [&](Sandbox* s) {
    Z_pdfiumZ_FPDF_InitLibrary(&s->module);
    const uint32_t document =
        Z_pdfiumZ_FPDF_LoadMemDocument(&s->module, buffer, static_cast<uint32_t>(pdf.size()), 0);
    const uint32_t page = document ? Z_pdfiumZ_FPDF_LoadPage(&s->module, document, 0) : 0;
    const uint32_t text = page ? Z_pdfiumZ_FPDFText_LoadPage(&s->module, page) : 0;
    const int count = text ? static_cast<int>(Z_pdfiumZ_FPDFText_CountChars(&s->module, text)) : 0;
    for (int i = 0; i < count; ++i) {
      PageCharacter character;
      character.code = Z_pdfiumZ_FPDFText_GetUnicode(&s->module, text, static_cast<uint32_t>(i));
      Z_pdfiumZ_FPDFText_GetLooseCharBox(&s->module, text, static_cast<uint32_t>(i), rect);
      std::memcpy(character.box, sandbox_guest(s, rect, sizeof character.box), sizeof character.box);
      characters.push_back(character);
    }
    if (text) Z_pdfiumZ_FPDFText_ClosePage(&s->module, text);
    if (page) Z_pdfiumZ_FPDF_ClosePage(&s->module, page);
    if (document) Z_pdfiumZ_FPDF_CloseDocument(&s->module, document);
    Z_pdfiumZ_free(&s->module, buffer);
    Z_pdfiumZ_free(&s->module, rect);
  });
  return characters;
}

// An invoice whose fonts are not embedded makes the engine read system
// fonts (CJK font collections of 20 MB and more). However many instances
// read it, each font file is opened on the host once in the process; an
// instance copies a collection into its memory once, not for every document
// or every face; and every read finds the same characters in the same boxes.
TEST(SandboxInstance, SystemFontsAreReadOncePerProcessAndCopiedOncePerInstance) {
  if (!fs::is_directory("/usr/share/fonts")) GTEST_SKIP() << "no system font folder";
  std::ifstream in(fs::path(TALLYVANE_FIXTURES_DIR) / "invoices-more" / "real-09.pdf", std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(pdf.empty());
  const FontFolders& folders = *FontFolders::shared();
  const auto bytes_read = [](Sandbox* sandbox) { return sandbox->files->system.bytes_read(); };

  SandboxPtr first(sandbox_create());
  ASSERT_NE(first, nullptr);
  const std::vector<PageCharacter> characters = first_page_characters(first.get(), pdf);
  ASSERT_FALSE(characters.empty());
  const size_t opened = folders.files_opened();
  EXPECT_GT(opened, 0u);
  // One collection, whole: more than a few MB, less than two of them.
  const uint64_t first_read = bytes_read(first.get());
  EXPECT_GT(first_read, uint64_t{8} << 20);
  EXPECT_LT(first_read, uint64_t{40} << 20);

  // Later documents read no more than the first KiB of a collection (the
  // key under which the engine keeps it) for each face they use.
  constexpr uint64_t kLaterDocument = uint64_t{64} << 10;
  for (int again = 0; again < 3; ++again) {
    const uint64_t before = bytes_read(first.get());
    EXPECT_EQ(first_page_characters(first.get(), pdf), characters);
    EXPECT_LT(bytes_read(first.get()) - before, kLaterDocument) << "read " << again + 2;
  }
  for (int instance = 0; instance < 3; ++instance) {
    SandboxPtr sandbox(sandbox_create());
    ASSERT_NE(sandbox, nullptr);
    EXPECT_EQ(first_page_characters(sandbox.get(), pdf), characters);
    EXPECT_EQ(bytes_read(sandbox.get()), first_read);
    EXPECT_EQ(first_page_characters(sandbox.get(), pdf), characters);
    EXPECT_LT(bytes_read(sandbox.get()) - first_read, kLaterDocument);
  }
  EXPECT_EQ(folders.files_opened(), opened);
}

TEST(SandboxInstance, FileCallsSeeOnlyTheFontFolders) {
  if (!fs::is_directory("/usr/share/fonts")) GTEST_SKIP() << "no system font folder";
  SandboxPtr sandbox(sandbox_create());
  ASSERT_NE(sandbox, nullptr);
  Z_env_instance_t* env = &sandbox->env;
  constexpr uint32_t kCurrentDirectory = static_cast<uint32_t>(-100);
  constexpr uint32_t kDirectory = guest_open::kDirectory;

  const uint32_t passwd = guest_copy(sandbox.get(), "/etc/passwd");
  const uint32_t escape = guest_copy(sandbox.get(), "/usr/share/fonts/../../../etc/passwd");
  EXPECT_EQ(static_cast<int32_t>(Z_envZ___syscall_openat(env, kCurrentDirectory, passwd, 0, 0)),
            -guest_errno::kNoEntry);
  EXPECT_EQ(static_cast<int32_t>(Z_envZ___syscall_openat(env, kCurrentDirectory, escape, 0, 0)),
            -guest_errno::kNoEntry);
  EXPECT_EQ(static_cast<int32_t>(Z_envZ___syscall_openat(env, kCurrentDirectory, 0xfffffff0u, 0, 0)),
            -guest_errno::kFault);

  const uint32_t fonts = guest_copy(sandbox.get(), "/usr/share/fonts");
  const auto fd = static_cast<int32_t>(
      Z_envZ___syscall_openat(env, kCurrentDirectory, fonts, kDirectory, 0));
  ASSERT_GE(fd, SandboxFileSystem::kFirstFd);
  const uint32_t buffer = guest_copy(sandbox.get(), std::string(280 * 64, '\0'));
  EXPECT_EQ(static_cast<int32_t>(Z_envZ___syscall_getdents64(env, fd, 0xffffff00u, 280)),
            -guest_errno::kFault);
  const auto written = static_cast<int32_t>(Z_envZ___syscall_getdents64(env, fd, buffer, 280 * 64));
  ASSERT_GT(written, 0);
  ASSERT_EQ(written % 280, 0);
  std::vector<std::string> names;
  const uint8_t* records = sandbox_guest(sandbox.get(), buffer, static_cast<uint32_t>(written));
  for (int offset = 0; offset < written; offset += 280) {
    names.emplace_back(reinterpret_cast<const char*>(records + offset + 19));
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // A short listing was read to its end in one go.
  if (names.size() < 64) EXPECT_EQ(Z_envZ___syscall_getdents64(env, fd, buffer, 280 * 64), 0u);
  EXPECT_EQ(Z_wasi_snapshot_preview1Z_fd_close(&sandbox->wasi, static_cast<uint32_t>(fd)), 0u);
  EXPECT_EQ(Z_wasi_snapshot_preview1Z_fd_close(&sandbox->wasi, static_cast<uint32_t>(fd)),
            static_cast<uint32_t>(guest_errno::kBadFile));
}

}  // namespace
}  // namespace tallyvane::pdfium_sandbox
