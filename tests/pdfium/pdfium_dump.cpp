// Prints what a PDFium library sees in PDF files, in the line format that
// pdfium_dump.cjs prints for the same engine under Node:
//
//   file <path>
//   error <FPDF_GetLastError code>           (when the file does not load)
//   pages <count>
//   page <index> size <width bits> <height bits>
//   page <index> text <UTF-16 code units in hex>
//   chars <count>                             (first page)
//   char <index> <code point> <found> <left> <top> <right> <bottom> bits
//
// Floats are printed as their bit patterns, so equal lines mean equal values.
//
// Usage: pdfium_dump <libpdfium.so> <file.pdf>...
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "pdfium_api.h"

namespace {

using tallyvane::pdfium::Api;
using tallyvane::pdfium::FileAccess;
using tallyvane::pdfium::RectF;

uint32_t bits(float value) {
  uint32_t out;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const auto* bytes = static_cast<const std::string*>(param);
  if (position > bytes->size() || size > bytes->size() - position) return 0;
  std::memcpy(buffer, bytes->data() + position, size);
  return 1;
}

void dump_text(const Api& api, void* page, int index, float width, float height) {
  void* text_page = api.text_load_page(page);
  if (!text_page) {
    std::printf("page %d text-failed\n", index);
    return;
  }
  const int needed = api.text_get_bounded_text(text_page, 0, height, width, 0, nullptr, 0);
  std::vector<unsigned short> text(static_cast<size_t>(needed > 0 ? needed : 0) + 1);
  const int count = api.text_get_bounded_text(text_page, 0, height, width, 0, text.data(),
                                              static_cast<int>(text.size()));
  std::printf("page %d text ", index);
  for (int i = 0; i < count; ++i) std::printf("%04x", text[i]);
  std::printf("\n");
  if (index == 0) {
    const int chars = api.text_count_chars(text_page);
    std::printf("chars %d\n", chars);
    for (int i = 0; i < chars; ++i) {
      RectF box{};
      const int found = api.text_get_loose_char_box(text_page, i, &box);
      std::printf("char %d %u %d %08x %08x %08x %08x\n", i, api.text_get_unicode(text_page, i),
                  found, bits(box.left), bits(box.top), bits(box.right), bits(box.bottom));
    }
  }
  api.text_close_page(text_page);
}

void dump_file(const Api& api, const char* path) {
  std::printf("file %s\n", path);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FileAccess access{bytes.size(), read_block, &bytes};
  void* document = api.load_custom_document(&access, nullptr);
  if (!document) {
    std::printf("error %lu\n", api.get_last_error());
    return;
  }
  const int pages = api.get_page_count(document);
  std::printf("pages %d\n", pages);
  for (int index = 0; index < pages; ++index) {
    void* page = api.load_page(document, index);
    if (!page) {
      std::printf("page %d failed\n", index);
      continue;
    }
    const float width = api.get_page_width(page);
    const float height = api.get_page_height(page);
    std::printf("page %d size %08x %08x\n", index, bits(width), bits(height));
    dump_text(api, page, index, width, height);
    api.close_page(page);
  }
  api.close_document(document);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pdfium_dump <libpdfium.so> <file.pdf>...\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "pdfium_dump: %s\n", dlerror());
    return 1;
  }
  auto bound = tallyvane::pdfium::bind_api(library);
  if (!bound) {
    std::fprintf(stderr, "pdfium_dump: %s\n", bound.error().c_str());
    return 1;
  }
  const Api api = bound.value();
  api.init_library();
  for (int i = 2; i < argc; ++i) dump_file(api, argv[i]);
  api.destroy_library();
  return 0;
}
