// PDFium's C entry points as this program binds them at run time, as far
// as it uses them, and the entry points of the program's own build of the
// library. Handles are opaque. pdf_parser binds them for the programs;
// the table is reachable through a live PdfiumInstance.
#pragma once

#include "result.h"

namespace tallyvane::pdfium {

using Handle = void*;

// The document's bytes, read on demand through get_block (1 = success).
struct FileAccess {
  unsigned long length;
  int (*get_block)(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
  void* param;
};

struct RectF {
  float left, top, right, bottom;
};

// What engine_state answers about the calling thread's engine.
enum EngineState {
  kEngineNone = 0,         // not initialised on this thread
  kEngineReady = 1,
  kEngineStopped = 2,      // a fault inside the engine stopped it
  kEngineOutOfMemory = 3,  // a document needed more memory than it may have
  kEngineTimedOut = 4,     // a document kept it busy past its time limit
  // A document needed more memory than the engine may have by itself, beyond
  // all the engine held when it began: no engine could read it.
  kEngineOutOfMemoryAlone = 5,
};

struct Api {
  void (*init_library)();
  void (*destroy_library)();
  Handle (*load_custom_document)(FileAccess*, const char* password);
  unsigned long (*get_last_error)();
  void (*close_document)(Handle);
  int (*get_page_count)(Handle);
  Handle (*load_page)(Handle, int);
  void (*close_page)(Handle);
  float (*get_page_width)(Handle);
  float (*get_page_height)(Handle);
  Handle (*text_load_page)(Handle);
  void (*text_close_page)(Handle);
  int (*text_get_bounded_text)(Handle, double left, double top, double right, double bottom,
                               unsigned short* buffer, int length);
  int (*text_count_chars)(Handle);
  unsigned (*text_get_unicode)(Handle, int);
  int (*text_get_loose_char_box)(Handle, int, RectF*);
  // The entry points of the program's own build of the library, whose
  // engine is per thread: each thread that initialises it has an instance of
  // its own. Null for a library of another make, whose state is one for the
  // whole process.
  // tallyvane_pdfium_engine_state: the state of the thread's engine.
  int (*engine_state)();  // an EngineState
  // tallyvane_pdfium_time_limit: the thread's engine stops (kEngineTimedOut)
  // once the thread has used that many milliseconds of processor time from
  // now; 0 lifts it.
  void (*time_limit)(unsigned milliseconds);
  // tallyvane_pdfium_memory_limits: the guest memory an engine may hold on
  // its own, and what one engine of the process at a time may hold.
  void (*memory_limits)(unsigned long long* share, unsigned long long* ceiling);
};

// Resolves every entry point of a loaded library; the error names the first
// missing one. The library's own entry points are optional.
Result<Api> bind_api(void* library);

}  // namespace tallyvane::pdfium
