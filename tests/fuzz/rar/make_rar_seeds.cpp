// Writes the RAR fuzzer's seed corpus into the folder given as the first
// argument: both formats, with folders, links, clutter, escaping names and
// names in each stored form (format 4's legacy and Unicode forms, GBK, bytes
// that are not UTF-8), separate and solid.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "rar_writer.h"

namespace fs = std::filesystem;
using tallyvane::testing::RarEntry;
using tallyvane::testing::RarFormat;
using tallyvane::testing::RarPacking;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_rar_seeds <folder>\n";
    return 1;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  const std::vector<RarEntry> entries = {{"发票/a.pdf", "%PDF-1.4 invoice"},
                                         {"发票", "", RarEntry::Kind::directory},
                                         {".DS_Store", "x"},
                                         {"../up.pdf", "x"},
                                         {"link.pdf", "/etc/passwd", RarEntry::Kind::symlink},
                                         {"发票/b.pdf", "x", RarEntry::Kind::file, true},
                                         {"\xB7\xA2\xC6\xB1.pdf", "x"},
                                         {"\xFF\xFE.pdf", "x"}};
  for (const auto& [name, format] : {std::pair{"rar4", RarFormat::rar4}, {"rar5", RarFormat::rar5}}) {
    for (const auto& [suffix, packing] : {std::pair{"", RarPacking::separate}, {"-solid", RarPacking::solid}}) {
      std::ofstream(folder / (std::string(name) + suffix + ".rar"), std::ios::binary)
          << tallyvane::testing::make_rar(format, entries, packing);
    }
  }
  return 0;
}
