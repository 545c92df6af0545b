// The PDFium entry points libpdfium.so exports, bound with dlopen/dlsym as the
// programs bind them. Shared by the dump program and the library tests.
#pragma once

#include <dlfcn.h>

#include <cstdio>

namespace tallyvane::testing {

// Handed to load_custom_document: length is the file's size in bytes, and get_block must copy size
// bytes starting at position into buffer, given param back each call; the dump returns 1 on
// success and 0 when the range runs past the end.
struct FileAccess {
  unsigned long length;
  int (*get_block)(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
  void* param;
};

// Filled by text_get_loose_char_box with one character's box edges.
struct RectF {
  float left, top, right, bottom;
};

// One slot per exported name that bind_all binds; the void pointers are opaque handles for the
// library's document, page and text page.
struct Api {
  void (*init_library)();
  void (*destroy_library)();
  void* (*load_custom_document)(FileAccess*, const char*);
  unsigned long (*get_last_error)();
  void (*close_document)(void*);
  int (*get_page_count)(void*);
  void* (*load_page)(void*, int);
  void (*close_page)(void*);
  float (*get_page_width)(void*);
  float (*get_page_height)(void*);
  void* (*text_load_page)(void*);
  void (*text_close_page)(void*);
  int (*text_get_bounded_text)(void*, double, double, double, double, unsigned short*, int);
  int (*text_count_chars)(void*);
  unsigned int (*text_get_unicode)(void*, int);
  int (*text_get_loose_char_box)(void*, int, RectF*);
};

// Looks the name up in the opened library and stores it cast to the slot's pointer type; a missing
// name is reported on stderr and leaves the slot null.
template <typename Function>
bool bind(void* library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
  if (!slot) std::fprintf(stderr, "pdfium_dump: %s is missing\n", name);
  return slot != nullptr;
}

// The && chain stops at the first missing name, so only that one is reported, the slots after it
// are left as they were, and false means the Api must not be used.
inline bool bind_all(void* library, Api& api) {
  return bind(library, "FPDF_InitLibrary", api.init_library) &&
         bind(library, "FPDF_DestroyLibrary", api.destroy_library) &&
         bind(library, "FPDF_LoadCustomDocument", api.load_custom_document) &&
         bind(library, "FPDF_GetLastError", api.get_last_error) &&
         bind(library, "FPDF_CloseDocument", api.close_document) &&
         bind(library, "FPDF_GetPageCount", api.get_page_count) &&
         bind(library, "FPDF_LoadPage", api.load_page) &&
         bind(library, "FPDF_ClosePage", api.close_page) &&
         bind(library, "FPDF_GetPageWidthF", api.get_page_width) &&
         bind(library, "FPDF_GetPageHeightF", api.get_page_height) &&
         bind(library, "FPDFText_LoadPage", api.text_load_page) &&
         bind(library, "FPDFText_ClosePage", api.text_close_page) &&
         bind(library, "FPDFText_GetBoundedText", api.text_get_bounded_text) &&
         bind(library, "FPDFText_CountChars", api.text_count_chars) &&
         bind(library, "FPDFText_GetUnicode", api.text_get_unicode) &&
         bind(library, "FPDFText_GetLooseCharBox", api.text_get_loose_char_box);
}

}  // namespace tallyvane::testing
