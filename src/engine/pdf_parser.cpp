#include "pdf_parser.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "pdf_objects.h"
#include "pdfium_api.h"
#include "posix_file.h"
#include "system_resources.h"
#include "text_decoding.h"
#include "text_util.h"

namespace tallyvane {
namespace {

using pdfium::Api;
using pdfium::FileAccess;
using pdfium::Handle;
using pdfium::RectF;

#if defined(__APPLE__)
constexpr const char* kLibraryFileName = "libpdfium.dylib";
#else
constexpr const char* kLibraryFileName = "libpdfium.so";
#endif

// Held by the live instance of a library whose state is process-wide, from
// initialisation until after tear-down.
std::mutex& pdfium_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The live instances of this thread over a library with an engine per
// thread: the engine is torn down when the last of them goes.
thread_local int engine_users = 0;

struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

struct Bound {
  LibraryHandle handle;
  Api api;
};

Result<Bound> load_and_bind(const std::string& name_or_path) {
  dlerror();
  LibraryHandle handle(dlopen(name_or_path.c_str(), RTLD_LAZY | RTLD_LOCAL));
  if (!handle) {
    const char* message = dlerror();
    return fail(message ? message : "dlopen failed");
  }
  const auto api = TRY(pdfium::bind_api(handle.get()));
  return Bound{std::move(handle), api};
}

// Folders next to the executable where a bundled library may live. The
// current folder is deliberately not among them: a program started from a
// folder someone else controls must not pick up their library.
std::vector<std::filesystem::path> candidate_folders() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return {};
  const auto folder = executable.parent_path();
  return {folder, folder / "../Frameworks", folder / "../Resources"};
}

std::optional<std::filesystem::path> chosen_candidate() {
  for (const auto& folder : candidate_folders()) {
    const auto path = folder / kLibraryFileName;
    struct stat info;
    if (stat(path.c_str(), &info) == 0) return path;
  }
  return std::nullopt;
}

Result<Bound> find_library() {
  if (const auto candidate = chosen_candidate()) {
    if (auto bound = load_and_bind(candidate->string())) return std::move(bound).value();
  }
  auto bound = load_and_bind(kLibraryFileName);
  if (!bound) return fail("无法加载 PDFium 库: " + bound.error() + "。请确保 PDFium 库已正确安装。");
  return std::move(bound).value();
}

}  // namespace

struct PdfiumInstance::Library {
  LibraryHandle handle;
  Api api;
  std::unique_lock<std::mutex> lock;  // process-wide libraries only
};

PdfiumInstance::PdfiumInstance(std::unique_ptr<Library> library) : library_(std::move(library)) {}

PdfiumInstance::PdfiumInstance(PdfiumInstance&&) noexcept = default;

const pdfium::Api& PdfiumInstance::api() const { return library_->api; }

bool PdfiumInstance::per_thread() const { return library_->api.engine_state != nullptr; }

PdfiumInstance::~PdfiumInstance() {
  if (!library_) return;
  if (!per_thread() || --engine_users == 0) library_->api.destroy_library();
  if (library_->lock.owns_lock()) library_->lock.unlock();
  library_.reset();  // unloads the library
}

std::optional<EngineMemory> engine_memory() {
  auto bound = find_library();
  if (!bound || !bound->api.memory_limits) return std::nullopt;
  unsigned long long share = 0;
  unsigned long long ceiling = 0;
  bound->api.memory_limits(&share, &ceiling);
  return EngineMemory{share, ceiling};
}

Result<PdfiumInstance> create_pdfium() {
  auto bound = TRY(find_library());
  auto library = std::make_unique<PdfiumInstance::Library>(
      PdfiumInstance::Library{std::move(bound.handle), bound.api, {}});
  if (library->api.engine_state) {
    ++engine_users;
  } else {
    library->lock = std::unique_lock<std::mutex>(pdfium_mutex());
  }
  library->api.init_library();
  return PdfiumInstance(std::move(library));
}

namespace {

// A PDFium object closed by its own close function when it goes out of
// scope; declared in opening order, they close in reverse.
struct Closer {
  void (*close)(Handle);
  void operator()(Handle handle) const { close(handle); }
};
using Owned = std::unique_ptr<void, Closer>;

// The opened file and the read callback PDFium is given over it.
struct FileSource {
  explicit FileSource(int value) : fd(value) {}
  UniqueFd fd;
  FileAccess access{};
};

int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const auto got = read_full_at(static_cast<FileSource*>(param)->fd.get(), position, buffer, size);
  return got && *got == size ? 1 : 0;
}

std::string describe_last_error(unsigned long code) {
  switch (code) {
    case 1: return "未知错误";
    case 2: return "文件无法找到或读取";
    case 3: return "文件不是 PDF 或已损坏";
    case 4: return "需要密码或密码错误";
    case 5: return "不支持的安全方案";
    case 6: return "页面不存在或内容有误";
    default: return "错误代码 " + std::to_string(code);
  }
}

// The open file and the document read from it; the file stays open as
// long as PDFium may read from it.
struct OpenDocument {
  std::unique_ptr<FileSource> file;
  Owned document;
};

// Opens the file without blocking (a FIFO or a device must not hang the
// call) and only hands a regular file to PDFium.
Result<OpenDocument> open_document(const Api& api, const std::string& path) {
  auto file = std::make_unique<FileSource>(
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file->fd) return fail("PDF打开失败: 无法打开文件 (" + std::string(std::strerror(errno)) + ")");
  struct stat info;
  if (fstat(file->fd.get(), &info) != 0) {
    return fail("PDF打开失败: 无法读取文件信息 (" + std::string(std::strerror(errno)) + ")");
  }
  if (!S_ISREG(info.st_mode)) return fail("PDF打开失败: 不是普通文件");
  file->access = FileAccess{static_cast<unsigned long>(info.st_size), read_block, file.get()};
  Owned document(api.load_custom_document(&file->access, nullptr), Closer{api.close_document});
  if (!document) return fail("PDF打开失败: " + describe_last_error(api.get_last_error()));
  return OpenDocument{std::move(file), std::move(document)};
}

Owned load_page(const Api& api, Handle document, int index) {
  return Owned(api.load_page(document, index), Closer{api.close_page});
}

Owned load_text_page(const Api& api, Handle page) {
  return Owned(api.text_load_page(page), Closer{api.text_close_page});
}

// Wider than any page in every direction: the text is asked for in the
// page's own coordinates, which neither start at 0,0 nor follow /Rotate.
constexpr double kEverywhere = 1.0e7;

std::string page_text(const Api& api, Handle text_page) {
  const int length = api.text_get_bounded_text(text_page, -kEverywhere, kEverywhere, kEverywhere,
                                               -kEverywhere, nullptr, 0);
  if (length <= 0) return {};
  std::vector<unsigned short> units(static_cast<size_t>(length));
  int written = api.text_get_bounded_text(text_page, -kEverywhere, kEverywhere, kEverywhere,
                                          -kEverywhere, units.data(), static_cast<int>(units.size()));
  written = std::clamp(written, 0, static_cast<int>(units.size()));
  if (written > 0 && units[written - 1] == 0) --written;  // a terminating zero
  std::string bytes;
  bytes.reserve(static_cast<size_t>(written) * 2);
  for (int i = 0; i < written; ++i) {
    bytes.push_back(static_cast<char>(units[i] & 0xFF));
    bytes.push_back(static_cast<char>(units[i] >> 8));
  }
  return decode_utf16_lossy(bytes, false);
}

struct CharBox {
  float left, right, bottom, top;
};

std::optional<CharBox> loose_box(const Api& api, Handle text_page, int index) {
  RectF rect{};
  if (!api.text_get_loose_char_box(text_page, index, &rect)) return std::nullopt;
  return CharBox{std::min(rect.left, rect.right), std::max(rect.left, rect.right),
                 std::min(rect.top, rect.bottom), std::max(rect.top, rect.bottom)};
}

CharBox union_of(const CharBox& a, const CharBox& b) {
  return {std::min(a.left, b.left), std::max(a.right, b.right), std::min(a.bottom, b.bottom),
          std::max(a.top, b.top)};
}

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The characters of a text page. A character outside the BMP that PDFium
// reports as two surrogate halves becomes one character whose box is the
// union of the halves' boxes.
std::vector<TextWithCoords> page_characters(const Api& api, Handle text_page) {
  std::vector<TextWithCoords> texts;
  const int count = api.text_count_chars(text_page);
  for (int i = 0; i < count; ++i) {
    unsigned code = api.text_get_unicode(text_page, i);
    std::optional<CharBox> box = loose_box(api, text_page, i);
    if (is_high_surrogate(code) && i + 1 < count &&
        is_low_surrogate(api.text_get_unicode(text_page, i + 1))) {
      const unsigned low = api.text_get_unicode(text_page, i + 1);
      const auto second = loose_box(api, text_page, i + 1);
      box = box && second ? union_of(*box, *second) : box ? box : second;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (!box) continue;
    if (!is_scalar_value(code)) continue;
    if (is_white_space(static_cast<char32_t>(code))) continue;
    texts.push_back(TextWithCoords{encode_utf8(std::u32string(1, static_cast<char32_t>(code))),
                                   box->left, box->top, box->right - box->left,
                                   box->top - box->bottom});
  }
  return texts;
}

// The objects the file defines, or nothing when it cannot be read now.
std::optional<std::uint64_t> objects_in(const FileSource& file) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<char> block(kBlock);
  PdfObjectCounter counter;
  for (std::uint64_t position = 0; position < file.access.length; position += kBlock) {
    const auto got = read_full_at(file.fd.get(), position, block.data(), kBlock);
    if (!got) return std::nullopt;
    counter.feed(std::string_view(block.data(), *got));
    if (*got < kBlock) break;
  }
  return counter.count();
}

// Every page is an object of its own, so a page tree that lists more pages
// than the file defines objects lists pages more than once (a hostile file
// lists one page tens of thousands of times): the document is refused. Only
// judged when the tree lists more pages than are read: a shorter one costs
// no more than a well-formed document, whatever it lists.
std::optional<std::string> refused_page_tree(const FileSource& file, int page_count) {
  if (page_count <= kMaxPagesRead) return std::nullopt;
  const auto objects = objects_in(file);
  if (!objects || static_cast<std::uint64_t>(page_count) <= *objects) return std::nullopt;
  return "PDF打开失败: 页面树异常 (列出 " + std::to_string(page_count) + " 页，文件只含 " +
         std::to_string(*objects) + " 个对象)";
}

// What to read of a document.
enum class Parts { kText, kFirstPage, kBoth };

// One load of the document at `path`: the text of its first kMaxPagesRead
// pages, cut after kMaxTextRead bytes, when asked for (else the text stays
// empty), the characters of the first page when asked for (else its part
// stays an error). A page that cannot be loaded ends the page walk, and so
// does the text's cut; a text that stops at either limit with more of the
// document unread is marked cut; a text page that cannot be built fails
// the text; a page tree the file cannot hold fails both.
DocumentText load_document(const Api& api, const std::string& path, Parts parts) {
  auto opened = open_document(api, path);
  if (!opened) return {fail(opened.error()), fail(opened.error())};
  const bool whole_text = parts != Parts::kFirstPage;
  const bool first_page = parts != Parts::kText;
  Handle document = opened->document.get();
  const int page_count = api.get_page_count(document);
  if (const auto refused = refused_page_tree(*opened->file, page_count)) {
    return {fail(*refused), fail(*refused)};
  }
  DocumentText result{std::string(), fail("获取第一页失败: 页码超出范围 (文档没有页面)")};
  const int pages = std::min(page_count, whole_text ? kMaxPagesRead : 1);
  if (whole_text && page_count > pages) result.text_extent = TextExtent::cut;
  for (int i = 0; i < pages; ++i) {
    const Owned page = load_page(api, document, i);
    if (!page) {
      if (i == 0) result.first_page = fail("获取第一页失败: PDFium 无法加载该页");
      // The walk ends here, as it does for every reader of the text: no
      // read limit cut it.
      result.text_extent = TextExtent::whole;
      break;
    }
    const bool characters = first_page && i == 0;
    PageTextInfo info;
    if (characters) {
      info.page_width = api.get_page_width(page.get());
      info.page_height = api.get_page_height(page.get());
    }
    const Owned text_page = load_text_page(api, page.get());
    if (!text_page) {
      result.text = fail("提取第" + std::to_string(i + 1) + "页文本失败: PDFium 无法读取页面文本");
      if (i == 0) result.first_page = fail("获取页面文本失败: PDFium 无法读取页面文本");
      break;
    }
    if (characters) {
      info.texts = page_characters(api, text_page.get());
      result.first_page = std::move(info);
    }
    if (whole_text) {
      std::string& text = result.text.value();
      text += page_text(api, text_page.get());
      text += '\n';
      if (text.size() > kMaxTextRead) {
        text.resize(first_bytes(text, kMaxTextRead).size());
        result.text_extent = TextExtent::cut;
        break;
      }
    }
  }
  return result;
}

// The error of a document that left the engine in `state` (an EngineState),
// for a library that reports it.
std::optional<std::string> stop_error(int state) {
  switch (state) {
    case pdfium::kEngineStopped: return "PDF打开失败: PDFium 处理该文件时出错";
    case pdfium::kEngineOutOfMemory:
    case pdfium::kEngineOutOfMemoryAlone: return "PDF打开失败: 该文件所需内存超过上限";
    case pdfium::kEngineTimedOut: return std::string(kTimedOut);
    default: return std::nullopt;
  }
}

// A load through `instance`, and the state it left the engine in (ready for
// a library that does not tell). A document that stopped the engine fails as
// a whole, whatever was read before it stopped.
struct EngineRead {
  DocumentText document;
  int state = pdfium::kEngineReady;
};

// Reads until the thread's processor time reaches `deadline`, as far as the
// library can be stopped: past it, the engine stops and the document fails.
EngineRead read_document(const PdfiumInstance& instance, const std::string& path, Parts parts,
                         const CpuDeadline& deadline) {
  const Api& api = instance.api();
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.left()).count();
  // At least a millisecond: 0 would lift the limit.
  if (api.time_limit) api.time_limit(static_cast<unsigned>(std::clamp<long long>(left, 1, UINT_MAX)));
  EngineRead read{load_document(api, path, parts)};
  if (api.engine_state) read.state = api.engine_state();
  if (api.time_limit) api.time_limit(0);
  if (const auto stop = stop_error(read.state)) {
    read.document.text = fail(*stop);
    read.document.first_page = fail(*stop);
  }
  return read;
}

// A load through an instance of its own, released before it answers.
Result<DocumentText> read_alone(const std::string& path, Parts parts) {
  auto instance = TRY(create_pdfium());
  return read_document(instance, path, parts, CpuDeadline::after(kDocumentTimeBudget)).document;
}

}  // namespace

Result<std::string> extract_text_from_pdf(const std::string& path) {
  return TRY(read_alone(path, Parts::kText)).text;
}

Result<PageTextInfo> extract_text_with_coords(const std::string& path) {
  return TRY(read_alone(path, Parts::kFirstPage)).first_page;
}

PdfReader::PdfReader(std::chrono::milliseconds time_budget) : time_budget_(time_budget) {}

PdfReader::~PdfReader() = default;

CpuDeadline PdfReader::deadline() const { return CpuDeadline::after(time_budget_); }

DocumentText PdfReader::read(const std::string& path) { return read(path, deadline()); }

DocumentText PdfReader::read(const std::string& path, const CpuDeadline& deadline) {
  // An engine kept from earlier documents holds what they left (its memory
  // never shrinks, font collections stay loaded): a document that stops it
  // by a fault or for want of memory is read again by a fresh engine, within
  // what is left of its time, before it counts as failed. Not one that ran
  // out of time (a kept engine reads no slower than a fresh one, which would
  // only spend the same time again), nor one that asked for more memory than
  // the ceiling beyond all the engine held when it began.
  for (bool kept = instance_.has_value();; kept = false) {
    if (!instance_) {
      auto created = create_pdfium();
      if (!created) return {fail(created.error()), fail(created.error())};
      instance_.emplace(std::move(created).value());
    }
    EngineRead read = read_document(*instance_, path, Parts::kBoth, deadline);
    const DocumentText& document = read.document;
    // Kept only while it is ready: not after a failure, nor once the library
    // retired it (an engine that grew past its memory share).
    if (!document.text || !document.first_page || !instance_->per_thread() ||
        read.state != pdfium::kEngineReady) {
      instance_.reset();
    }
    const bool stopped = read.state == pdfium::kEngineStopped || read.state == pdfium::kEngineOutOfMemory;
    if (!(kept && stopped && !deadline.passed())) return std::move(read.document);
  }
}

}  // namespace tallyvane
