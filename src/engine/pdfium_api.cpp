/*
 * Binds PDFium's entry points from an already opened library into an Api table, looking each name
 * up with dlsym. Every required name is looked up even after one is missing, and only the first
 * missing one is reported. The program's own entry points are looked up last and stay null when
 * absent, which is what marks a library of another make.
 */
#include "pdfium_api.h"

#include <dlfcn.h>

#include <string>

namespace tallyvane::pdfium {
namespace {

template <class Function>
bool resolve(void* library, const char* name, Function& slot, std::string& missing) {
  // The slot is written even on failure, so a missing entry point leaves its field null.
  slot = reinterpret_cast<Function>(dlsym(library, name));
  // Only the first miss is kept: later misses leave `missing` as it is.
  if (!slot && missing.empty()) missing = name;
  return slot != nullptr;
}

}  // namespace

Result<Api> bind_api(void* library) {
  Api api{};
  std::string missing;
  resolve(library, "FPDF_InitLibrary", api.init_library, missing);
  resolve(library, "FPDF_DestroyLibrary", api.destroy_library, missing);
  resolve(library, "FPDF_LoadCustomDocument", api.load_custom_document, missing);
  resolve(library, "FPDF_GetLastError", api.get_last_error, missing);
  resolve(library, "FPDF_CloseDocument", api.close_document, missing);
  resolve(library, "FPDF_GetPageCount", api.get_page_count, missing);
  resolve(library, "FPDF_LoadPage", api.load_page, missing);
  resolve(library, "FPDF_ClosePage", api.close_page, missing);
  resolve(library, "FPDF_GetPageWidthF", api.get_page_width, missing);
  resolve(library, "FPDF_GetPageHeightF", api.get_page_height, missing);
  resolve(library, "FPDFText_LoadPage", api.text_load_page, missing);
  resolve(library, "FPDFText_ClosePage", api.text_close_page, missing);
  resolve(library, "FPDFText_GetBoundedText", api.text_get_bounded_text, missing);
  resolve(library, "FPDFText_CountChars", api.text_count_chars, missing);
  resolve(library, "FPDFText_GetUnicode", api.text_get_unicode, missing);
  resolve(library, "FPDFText_GetLooseCharBox", api.text_get_loose_char_box, missing);
  if (!missing.empty()) return fail("缺少入口函数 " + missing);
  // A separate sink, so that absent optional entry points can never fail the binding.
  std::string absent;  // the library's own entry points may be
  resolve(library, "tallyvane_pdfium_engine_state", api.engine_state, absent);
  resolve(library, "tallyvane_pdfium_time_limit", api.time_limit, absent);
  resolve(library, "tallyvane_pdfium_memory_limits", api.memory_limits, absent);
  return api;
}

}  // namespace tallyvane::pdfium
