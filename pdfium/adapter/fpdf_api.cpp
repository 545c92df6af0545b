// The library's public face: the PDFium C entry points the program binds,
// each forwarded into the sandboxed engine, and three of this library's own
// (tallyvane_pdfium_engine_state, tallyvane_pdfium_time_limit,
// tallyvane_pdfium_memory_limits).
//
// Each thread has an engine of its own: FPDF_InitLibrary starts the calling
// thread's instance, every later call of that thread goes to it, and
// FPDF_DestroyLibrary drops it with all its memory. Threads may so read
// documents at the same time, each in its own instance.
//
// Handles given out are numbers, never guest or host addresses: each names a
// record of this file that holds the guest handle and the instance it belongs
// to, and numbers are not reused in the process, so a stale or foreign handle
// (also one of another thread) finds nothing. A trap inside the engine makes
// the call fail (null, 0, false or -1) and leaves the instance unusable; the
// next FPDF_InitLibrary of that thread starts a fresh one. So does the
// retirement of an engine that grew past its memory share, when its last
// document closes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>

#include "sandbox.h"

#define FPDF_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
typedef struct FPDF_FILEACCESS {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf,
                    unsigned long size);
  void* m_Param;
} FPDF_FILEACCESS;

typedef struct FS_RECTF {
  float left;
  float top;
  float right;
  float bottom;
} FS_RECTF;
}

namespace tallyvane::pdfium_adapter {
namespace {

// FPDF_GetLastError codes.
constexpr unsigned long kErrorUnknown = 1;
constexpr unsigned long kErrorFile = 2;

// Documents are copied into guest memory in blocks of this size.
constexpr unsigned long kReadBlock = 1 << 20;

enum class Kind { kDocument, kPage, kTextPage };

struct Handle {
  Kind kind;
  uint32_t guest;
  uint64_t instance;
  uint32_t buffer;  // documents: the guest copy of the file
};

// The state of the calling thread's engine, as tallyvane_pdfium_engine_state
// reports it.
constexpr int kEngineNone = 0;
constexpr int kEngineReady = 1;
constexpr int kEngineStopped = 2;      // a trap
constexpr int kEngineOutOfMemory = 3;  // stopped at the memory ceiling
constexpr int kEngineTimedOut = 4;     // stopped at its time limit
constexpr int kEngineOutOfMemoryAlone = 5;  // the same, by the document's needs alone

struct Library {
  Sandbox* sandbox = nullptr;
  uint64_t instance = 0;  // names the instance, so handles know theirs
  uint32_t scratch = 0;   // guest block for results passed by pointer
  std::map<uintptr_t, Handle> handles;
  // An error found here rather than by the engine, reported by
  // FPDF_GetLastError until the next load.
  std::optional<unsigned long> error;

  ~Library() { sandbox_destroy(sandbox); }
};

// Handle and instance numbers, unique in the process.
std::atomic<uint64_t> next_number{1};

uint64_t new_number() { return next_number.fetch_add(1, std::memory_order_relaxed); }

// The calling thread's engine, from its FPDF_InitLibrary to its
// FPDF_DestroyLibrary; null before and after.
thread_local Library* thread_library = nullptr;

// Frees what the runtime keeps for all instances when the program unloads
// the library.
struct RuntimeRelease {
  ~RuntimeRelease() { sandbox_release_runtime(); }
} runtime_release;

Library* library() { return thread_library; }

bool usable(const Library* lib) { return lib && lib->sandbox && !lib->sandbox->broken; }

// Runs `body(module)` inside the engine. False when there is no usable
// instance or the engine trapped. `body` must hold nothing that needs
// destroying: a trap leaves it by longjmp.
template <typename Body>
bool run(Body&& body) {
  Library* lib = library();
  if (!usable(lib)) return false;
  auto trampoline = [](Sandbox* sandbox, void* context) {
    (*static_cast<Body*>(context))(&sandbox->module);
  };
  if (sandbox_run(lib->sandbox, trampoline, &body) != 0) {
    lib->error = kErrorUnknown;
    return false;
  }
  return true;
}

// The live handle behind `pointer`, if it is one of `kind`.
const Handle* find_handle(const void* pointer, Kind kind) {
  Library* lib = library();
  if (!usable(lib)) return nullptr;
  auto it = lib->handles.find(reinterpret_cast<uintptr_t>(pointer));
  if (it == lib->handles.end() || it->second.kind != kind) return nullptr;
  if (it->second.instance != lib->instance) return nullptr;
  return &it->second;
}

// Forgets the handle; returns it when it was live.
std::optional<Handle> take_handle(const void* pointer, Kind kind) {
  Library* lib = library();
  if (!lib) return std::nullopt;
  auto it = lib->handles.find(reinterpret_cast<uintptr_t>(pointer));
  if (it == lib->handles.end() || it->second.kind != kind) return std::nullopt;
  const Handle handle = it->second;
  lib->handles.erase(it);
  if (handle.instance != lib->instance || !usable(lib)) return std::nullopt;
  return handle;
}

void drop_instance() {
  delete thread_library;
  thread_library = nullptr;
}

// An engine that grew past its memory share holds the process's grant until
// it is destroyed: it is retired as soon as no document of it is open, so
// that the grant goes back and an engine kept between documents never holds
// more than its share. A stopped engine stays as it is, for
// tallyvane_pdfium_engine_state to tell why.
void retire_if_past_share(Library& lib) {
  if (!usable(&lib) || !lib.sandbox->holds_grant) return;
  for (const auto& entry : lib.handles) {
    if (entry.second.kind == Kind::kDocument && entry.second.instance == lib.instance) return;
  }
  sandbox_destroy(lib.sandbox);
  lib.sandbox = nullptr;
  lib.handles.clear();
}

uint32_t guest_alloc(uint64_t size) {
  if (size > std::numeric_limits<uint32_t>::max()) return 0;
  uint32_t address = 0;
  run([&](Z_pdfium_instance_t* m) { address = Z_pdfiumZ_malloc(m, static_cast<uint32_t>(size)); });
  return address;
}

void guest_free(uint32_t address) {
  if (address) run([&](Z_pdfium_instance_t* m) { Z_pdfiumZ_free(m, address); });
}

// Releases the engine object behind a live handle.
void release(const Handle& handle) {
  switch (handle.kind) {
    case Kind::kDocument:
      run([&](Z_pdfium_instance_t* m) { Z_pdfiumZ_FPDF_CloseDocument(m, handle.guest); });
      guest_free(handle.buffer);
      break;
    case Kind::kPage:
      run([&](Z_pdfium_instance_t* m) { Z_pdfiumZ_FPDF_ClosePage(m, handle.guest); });
      break;
    case Kind::kTextPage:
      run([&](Z_pdfium_instance_t* m) { Z_pdfiumZ_FPDFText_ClosePage(m, handle.guest); });
      break;
  }
}

// A handle for a new engine object; nullptr (the object released) when
// there is no memory to record it.
void* add_handle(Kind kind, uint32_t guest, uint32_t buffer = 0) {
  Library* lib = library();
  const Handle handle{kind, guest, lib->instance, buffer};
  const uintptr_t number = new_number();
  try {
    lib->handles.emplace(number, handle);
  } catch (const std::bad_alloc&) {
    release(handle);
    return nullptr;
  }
  return reinterpret_cast<void*>(number);
}

// Copies the whole file through the caller's callback into guest memory.
bool read_file(Library& lib, const FPDF_FILEACCESS* access, uint32_t buffer) {
  for (unsigned long position = 0; position < access->m_FileLen; position += kReadBlock) {
    const unsigned long size = std::min(kReadBlock, access->m_FileLen - position);
    uint8_t* target = sandbox_guest(lib.sandbox, buffer + static_cast<uint32_t>(position), size);
    if (!target || !access->m_GetBlock(access->m_Param, position, target, size)) return false;
  }
  return true;
}

}  // namespace
}  // namespace tallyvane::pdfium_adapter

using namespace tallyvane::pdfium_adapter;

FPDF_EXPORT void FPDF_InitLibrary(void) {
  if (usable(library())) return;
  drop_instance();
  Library* lib = new (std::nothrow) Library;
  if (!lib) return;
  thread_library = lib;
  lib->sandbox = sandbox_create();
  if (!lib->sandbox) return;
  lib->instance = new_number();
  run([&](Z_pdfium_instance_t* m) { Z_pdfiumZ_FPDF_InitLibrary(m); });
  lib->scratch = guest_alloc(sizeof(FS_RECTF));
}

FPDF_EXPORT void FPDF_DestroyLibrary(void) {
  run([](Z_pdfium_instance_t* m) { Z_pdfiumZ_FPDF_DestroyLibrary(m); });
  drop_instance();
}

FPDF_EXPORT unsigned long FPDF_GetLastError(void) {
  Library* lib = library();
  if (lib && lib->error) return *lib->error;
  uint32_t code = kErrorUnknown;
  if (!run([&](Z_pdfium_instance_t* m) { code = Z_pdfiumZ_FPDF_GetLastError(m); })) {
    return kErrorUnknown;
  }
  return code;
}

// This library's own entry point: the state of the calling thread's engine
// (kEngine*). A program finds out by its presence that engines are per
// thread, and by its answer whether the last document stopped the engine.
FPDF_EXPORT int tallyvane_pdfium_engine_state(void) {
  const Library* lib = library();
  if (!lib || !lib->sandbox) return kEngineNone;
  if (lib->sandbox->out_of_memory) {
    return lib->sandbox->out_of_memory_alone ? kEngineOutOfMemoryAlone : kEngineOutOfMemory;
  }
  if (lib->sandbox->timed_out) return kEngineTimedOut;
  return lib->sandbox->broken ? kEngineStopped : kEngineReady;
}

// This library's own: the calling thread's engine stops (kEngineTimedOut)
// once the thread has used `milliseconds` of processor time from now; 0
// lifts the limit. The limit goes with the engine.
FPDF_EXPORT void tallyvane_pdfium_time_limit(unsigned milliseconds) {
  Library* lib = library();
  if (usable(lib)) sandbox_set_time_limit(lib->sandbox, milliseconds);
}

// This library's own: the guest memory an engine may hold on its own
// (`share`), and what one engine of the process at a time may hold
// (`ceiling`).
FPDF_EXPORT void tallyvane_pdfium_memory_limits(unsigned long long* share, unsigned long long* ceiling) {
  if (share) *share = SANDBOX_MEMORY_SHARE;
  if (ceiling) *ceiling = SANDBOX_MEMORY_CEILING;
}

FPDF_EXPORT void* FPDF_LoadCustomDocument(FPDF_FILEACCESS* access, const char* password) {
  Library* current = library();
  if (!usable(current)) {
    if (current) current->error = kErrorUnknown;
    return nullptr;
  }
  Library& lib = *current;
  lib.error.reset();
  // The engine takes a document of at most 2 GiB - 1 bytes from memory.
  if (!access || !access->m_GetBlock ||
      access->m_FileLen > static_cast<unsigned long>(std::numeric_limits<int32_t>::max())) {
    lib.error = kErrorFile;
    return nullptr;
  }
  const uint32_t size = static_cast<uint32_t>(access->m_FileLen);
  lib.sandbox->document_base = lib.sandbox->module.w2c_memory.size;
  const uint32_t buffer = guest_alloc(size == 0 ? 1 : size);
  if (!buffer) {
    lib.error = kErrorUnknown;
    return nullptr;
  }
  if (!read_file(lib, access, buffer)) {
    guest_free(buffer);
    lib.error = kErrorFile;
    return nullptr;
  }
  uint32_t guest_password = 0;
  if (password) {
    const size_t length = std::strlen(password) + 1;
    guest_password = guest_alloc(length);
    uint8_t* target = guest_password ? sandbox_guest(lib.sandbox, guest_password, length) : nullptr;
    if (!target) {
      guest_free(buffer);
      lib.error = kErrorUnknown;
      return nullptr;
    }
    std::memcpy(target, password, length);
  }
  uint32_t document = 0;
  const bool ran = run([&](Z_pdfium_instance_t* m) {
    document = Z_pdfiumZ_FPDF_LoadMemDocument(m, buffer, size, guest_password);
  });
  guest_free(guest_password);
  if (!ran || !document) {
    guest_free(buffer);
    return nullptr;
  }
  return add_handle(Kind::kDocument, document, buffer);
}

FPDF_EXPORT void FPDF_CloseDocument(void* document) {
  if (auto handle = take_handle(document, Kind::kDocument)) release(*handle);
  if (Library* lib = library()) retire_if_past_share(*lib);
}

FPDF_EXPORT int FPDF_GetPageCount(void* document) {
  const Handle* handle = find_handle(document, Kind::kDocument);
  uint32_t count = 0;
  if (handle) run([&](Z_pdfium_instance_t* m) { count = Z_pdfiumZ_FPDF_GetPageCount(m, handle->guest); });
  return static_cast<int>(count);
}

FPDF_EXPORT void* FPDF_LoadPage(void* document, int page_index) {
  const Handle* handle = find_handle(document, Kind::kDocument);
  uint32_t page = 0;
  if (!handle || !run([&](Z_pdfium_instance_t* m) {
        page = Z_pdfiumZ_FPDF_LoadPage(m, handle->guest, static_cast<uint32_t>(page_index));
      })) {
    return nullptr;
  }
  return page ? add_handle(Kind::kPage, page) : nullptr;
}

FPDF_EXPORT void FPDF_ClosePage(void* page) {
  if (auto handle = take_handle(page, Kind::kPage)) release(*handle);
}

FPDF_EXPORT float FPDF_GetPageWidthF(void* page) {
  const Handle* handle = find_handle(page, Kind::kPage);
  float width = 0;
  if (handle) run([&](Z_pdfium_instance_t* m) { width = Z_pdfiumZ_FPDF_GetPageWidthF(m, handle->guest); });
  return width;
}

FPDF_EXPORT float FPDF_GetPageHeightF(void* page) {
  const Handle* handle = find_handle(page, Kind::kPage);
  float height = 0;
  if (handle) run([&](Z_pdfium_instance_t* m) { height = Z_pdfiumZ_FPDF_GetPageHeightF(m, handle->guest); });
  return height;
}

FPDF_EXPORT void* FPDFText_LoadPage(void* page) {
  const Handle* handle = find_handle(page, Kind::kPage);
  uint32_t text_page = 0;
  if (!handle ||
      !run([&](Z_pdfium_instance_t* m) { text_page = Z_pdfiumZ_FPDFText_LoadPage(m, handle->guest); })) {
    return nullptr;
  }
  return text_page ? add_handle(Kind::kTextPage, text_page) : nullptr;
}

FPDF_EXPORT void FPDFText_ClosePage(void* text_page) {
  if (auto handle = take_handle(text_page, Kind::kTextPage)) release(*handle);
}

FPDF_EXPORT int FPDFText_CountChars(void* text_page) {
  const Handle* handle = find_handle(text_page, Kind::kTextPage);
  uint32_t count = static_cast<uint32_t>(-1);
  if (handle) run([&](Z_pdfium_instance_t* m) { count = Z_pdfiumZ_FPDFText_CountChars(m, handle->guest); });
  return static_cast<int>(count);
}

FPDF_EXPORT unsigned int FPDFText_GetUnicode(void* text_page, int index) {
  const Handle* handle = find_handle(text_page, Kind::kTextPage);
  uint32_t code = 0;
  if (handle) {
    run([&](Z_pdfium_instance_t* m) {
      code = Z_pdfiumZ_FPDFText_GetUnicode(m, handle->guest, static_cast<uint32_t>(index));
    });
  }
  return code;
}

FPDF_EXPORT int FPDFText_GetLooseCharBox(void* text_page, int index, FS_RECTF* rect) {
  const Handle* handle = find_handle(text_page, Kind::kTextPage);
  if (!handle || !rect) return 0;
  Library& lib = *library();
  if (!lib.scratch) return 0;
  uint32_t found = 0;
  if (!run([&](Z_pdfium_instance_t* m) {
        found = Z_pdfiumZ_FPDFText_GetLooseCharBox(m, handle->guest, static_cast<uint32_t>(index),
                                                   lib.scratch);
      })) {
    return 0;
  }
  const uint8_t* box = sandbox_guest(lib.sandbox, lib.scratch, sizeof(FS_RECTF));
  if (!found || !box) return 0;
  std::memcpy(rect, box, sizeof(FS_RECTF));
  return 1;
}

FPDF_EXPORT int FPDFText_GetBoundedText(void* text_page, double left, double top, double right,
                                        double bottom, unsigned short* buffer, int buffer_length) {
  const Handle* handle = find_handle(text_page, Kind::kTextPage);
  if (!handle) return 0;
  Library& lib = *library();
  auto bounded_text = [&](uint32_t guest_buffer, int length) {
    uint32_t count = 0;
    if (!run([&](Z_pdfium_instance_t* m) {
          count = Z_pdfiumZ_FPDFText_GetBoundedText(m, handle->guest, left, top, right, bottom,
                                                    guest_buffer, static_cast<uint32_t>(length));
        })) {
      return 0;
    }
    return std::max(static_cast<int>(count), 0);
  };
  const int needed = bounded_text(0, 0);
  if (!buffer || buffer_length <= 0) return needed;
  // The guest copy holds the text and its terminating zero, however large the
  // caller's buffer.
  const int length = static_cast<int>(std::min<int64_t>(buffer_length, int64_t{needed} + 1));
  const uint32_t guest_buffer = guest_alloc(static_cast<uint64_t>(length) * sizeof(unsigned short));
  if (!guest_buffer) return 0;
  const int count = std::min(bounded_text(guest_buffer, length), length);
  const uint8_t* text = sandbox_guest(lib.sandbox, guest_buffer, count * sizeof(unsigned short));
  const int result = text ? count : 0;
  if (text) std::memcpy(buffer, text, result * sizeof(unsigned short));
  guest_free(guest_buffer);
  return result;
}
