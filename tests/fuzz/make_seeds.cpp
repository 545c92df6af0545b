// Writes the fuzzer's seed corpus: one small archive per feature the reader
// knows, into the folder given as the first argument.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "zip_writer.h"

namespace fs = std::filesystem;
using tallyvane::testing::ZipMethod;
using tallyvane::testing::ZipWriter;
using tallyvane::testing::ZipWriterEntry;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds <folder>\n";
    return 1;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  // The 200-byte run of one letter gives each compressing method a long repeated stretch to
  // encode, and the invoice words and amount at the front keep the entry looking like an invoice.
  const std::string text = "发票号码 12345678 价税合计 ¥1,234.56\n" + std::string(200, 'a') + "tail";

  int written = 0;
  // Counts only archives actually saved, so the final total is eight, or nine when the Deflate64
  // archive is made.
  auto save = [&](const std::string& name, const ZipWriter& writer) {
    writer.write(folder / (name + ".zip"));
    ++written;
  };
  // One archive per method, each holding the text as a file and an empty entry whose name ends in
  // a slash, as a folder.
  for (const auto& [name, method] : {std::pair{"stored", ZipMethod::stored}, {"deflate", ZipMethod::deflate},
                                     {"bzip2", ZipMethod::bzip2}, {"lzma", ZipMethod::lzma},
                                     {"zstd", ZipMethod::zstd}, {"xz", ZipMethod::xz}}) {
    save(name, ZipWriter().add("a.pdf", text, method).add("dir/", ""));
  }
  ZipWriterEntry descriptor;
  // Name bytes that are not valid UTF-8, so the reader's other name decoding is exercised.
  descriptor.name = "\xB7\xA2\xC6\xB1.pdf";
  descriptor.data = text;
  descriptor.method = ZipMethod::deflate;
  descriptor.data_descriptor = true;
  descriptor.zip64 = true;
  save("zip64_descriptor_gbk", ZipWriter().add(descriptor).zip64_end());
  ZipWriterEntry bad_crc;
  // A name that climbs out with "..", and a fixed CRC of 1 recorded in place of the data's own.
  bad_crc.name = "../x.pdf";
  bad_crc.data = text;
  bad_crc.crc32 = 1;
  save("bad_crc", ZipWriter().add(bad_crc).comment("comment"));

  // Deflate64 needs 7-Zip; without it the corpus simply lacks that seed.
  const fs::path work = folder / "deflate64-input";
  fs::create_directories(work);
  std::ofstream(work / "a.txt", std::ios::binary) << text << text;
  // Moved into the corpus only when the archive was made; otherwise the count stays as it is.
  if (auto made = tallyvane::testing::make_7zip_archive(work, "d64.zip", {"a.txt"}, {"-mm=Deflate64"})) {
    fs::rename(*made, folder / "deflate64.zip");
    ++written;
  }
  // Removed whether or not 7-Zip ran, so the folder holds only archives.
  fs::remove_all(work);
  std::cout << written << " seeds\n";
  return 0;
}
