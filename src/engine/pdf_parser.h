// PDF text access: the only module that touches PDFium. The two extraction
// functions bind, initialise and release PDFium by themselves for each
// call; a PdfReader keeps one PDFium for a run of reads and gives the whole
// text and the first page of a document from one load.
//
// Every read is bounded: the whole text is that of the first kMaxPagesRead
// pages, and at most kMaxTextRead bytes of it; a document whose page tree
// lists more pages than its file defines objects is refused; and with the
// program's own library a document that keeps the engine busy past its
// deadline, in processor time of the reading thread, stops it and fails
// (kTimedOut).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "system_resources.h"

namespace tallyvane {

namespace pdfium {
struct Api;
}

// One kept character of a page: its box in PDF points, origin bottom left.
struct TextWithCoords {
  std::string text;  // exactly one code point, never white space
  float x = 0;       // left edge
  float y = 0;       // top edge
  float width = 0;
  float height = 0;
};

// The characters of a document's first page in PDFium's order, and its size.
struct PageTextInfo {
  std::vector<TextWithCoords> texts;
  float page_width = 0;
  float page_height = 0;
};

// A bound and initialised PDFium. The program's own build of the library
// keeps one engine per thread: an instance belongs to the thread that made
// it, instances on different threads work at the same time, and instances
// made on one thread while another lives there share its engine (the last
// one released tears it down). A library of another make has one state for
// the whole process: then an instance holds the process-wide PDFium lock
// while it lives, so at most one exists at a time and a second
// create_pdfium() waits until it is gone (on the same thread, forever).
// Release order: the library is torn down, the lock released, then the
// library unloaded.
class PdfiumInstance {
 public:
  struct Library;
  explicit PdfiumInstance(std::unique_ptr<Library> library);
  PdfiumInstance(PdfiumInstance&&) noexcept;
  PdfiumInstance& operator=(PdfiumInstance&&) = delete;
  PdfiumInstance(const PdfiumInstance&) = delete;
  PdfiumInstance& operator=(const PdfiumInstance&) = delete;
  ~PdfiumInstance();

  // The bound entry points, valid while the instance lives.
  const pdfium::Api& api() const;

  // Whether the engine is this thread's own (see above): only then may the
  // instance be kept between documents while other threads read.
  bool per_thread() const;

 private:
  std::unique_ptr<Library> library_;
};

// The pages read for a document's whole text: an invoice's fields are on
// its first pages, and a longer document costs no more than these.
constexpr int kMaxPagesRead = 50;

// The whole text is cut, at a character's boundary, after this many bytes:
// a page of an invoice holds one to three KB of text, so the goods list of
// an invoice fits whole over every page that is read, while the patterns
// that search the text never see more than this.
constexpr std::size_t kMaxTextRead = std::size_t{256} * 1024;

// How much processor time the reading thread may spend on one document,
// every read of it together; counted in the thread's own time, so that what
// else the machine does cannot fail a document. An invoice takes well under
// a second.
constexpr std::chrono::milliseconds kDocumentTimeBudget{8000};

// The error of a document whose reading or analysis ran past its deadline.
inline constexpr std::string_view kTimedOut = "该文件处理超时";

// The guest memory of an engine of the program's own library: up to
// `share` on its own; one engine of the process at a time may grow past it
// up to `ceiling` (it is retired after its document, which lets the next).
struct EngineMemory {
  std::uint64_t share = 0;
  std::uint64_t ceiling = 0;
};

// What the library the programs load tells of its engines' memory; nothing
// for a library of another make, whose one state serves the threads in
// turn, or when none can be loaded.
std::optional<EngineMemory> engine_memory();

// Loads libpdfium from beside the executable (or ../Frameworks,
// ../Resources next to it), else through the loader's own search path,
// binds its entry points and initialises it.
Result<PdfiumInstance> create_pdfium();

// The text of every page read, each followed by one line feed.
Result<std::string> extract_text_from_pdf(const std::string& path);

// The characters of the first page with their loose boxes.
Result<PageTextInfo> extract_text_with_coords(const std::string& path);

// How much of a document its whole text holds.
enum class TextExtent {
  whole,  // the text of every page, or of every page up to one that cannot be loaded
  cut,    // stopped at a read limit (kMaxPagesRead pages, kMaxTextRead bytes): what
          // follows was not read
};

// What one load of a document gives: each part exactly what
// extract_text_from_pdf and extract_text_with_coords give for it, and how
// much of the document the text holds.
struct DocumentText {
  Result<std::string> text;
  Result<PageTextInfo> first_page;
  TextExtent text_extent = TextExtent::whole;
};

// Reads documents one after the other with one PDFium, made at the first
// read and kept until the reader's end, on the thread that uses the reader.
// A read that ends in an error (of either part) retires the instance, and so
// does a document that stopped the engine (a fault inside it, more memory
// than the engine may have, or more than its time budget; such a document
// fails) and one after which the library retired it: the next read gets a
// fresh instance, so that one bad file cannot affect another. A document
// that stops an instance kept from earlier reads by a fault or for want of
// memory is read once more by a fresh one, within its time budget, so that
// what they left cannot fail it either. With a library whose state is
// process-wide the instance is released after every read, as the
// extraction functions do, so that readers on several threads take turns.
class PdfReader {
 public:
  // `time_budget` is the processor time each document may take.
  explicit PdfReader(std::chrono::milliseconds time_budget = kDocumentTimeBudget);
  ~PdfReader();
  PdfReader(const PdfReader&) = delete;
  PdfReader& operator=(const PdfReader&) = delete;

  // The deadline of a document begun now: the time budget from now on. The
  // analysis of the document works to it after the read as well.
  CpuDeadline deadline() const;

  // Reads the document, stopping the engine at `deadline`.
  DocumentText read(const std::string& path, const CpuDeadline& deadline);

  // The same within the deadline of a document begun now.
  DocumentText read(const std::string& path);

 private:
  std::chrono::milliseconds time_budget_;
  std::optional<PdfiumInstance> instance_;
};

}  // namespace tallyvane
