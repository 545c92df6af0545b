/* A stand-in for libpdfium with the same C entry points, for tests of the
 * PDF text access. It does not read PDF: a "document" is a text file that
 * starts with the line FAKEPDF and describes its pages line by line:
 *
 *   page W H                 a page of that size
 *   badpage                  a page that cannot be loaded
 *   badtext W H              a page whose text page cannot be built
 *   char HEX L T R B         a character (code point in hex) with its box
 *   nobox HEX                a character without a box
 *   open-error N             the document fails to open with error N
 *   stop-engine              (per-thread build) opening stops the engine
 *   stop-engine-memory       (per-thread build) opening stops the engine
 *                            for want of memory
 *   stop-engine-time         (per-thread build) opening stops the engine
 *                            at its time limit
 *   stop-engine-memory-alone (per-thread build) opening stops the engine
 *                            for want of memory no engine could have
 *   stop-used-engine         the same as stop-engine-memory, in an engine
 *                            that loaded documents before; a fresh engine
 *                            reads on
 *
 * Anything else fails to open with the format error (3). The bounded text of
 * a page is made of the characters whose box centre lies in the rectangle;
 * like PDFium it answers its length in UTF-16 units and, given a buffer,
 * writes the units and a terminating zero as far as the buffer holds them.
 *
 * When FAKE_PDFIUM_LOG names a file, every call is appended to it, one per
 * line, so tests can check the order of opening and closing and that no
 * two instances overlap. FAKE_PDFIUM_OPEN_DELAY_MS keeps each open busy for
 * a while, to give overlapping callers a chance to collide.
 *
 * Built with FAKE_PDFIUM_PER_THREAD it behaves like the program's own build
 * of the library: each thread has an engine of its own, whose state
 * tallyvane_pdfium_engine_state reports, and a stopped engine fails every
 * call until the thread initialises a fresh one; time limits are logged
 * ("TimeLimit N"). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
  void* m_Param;
} FPDF_FILEACCESS;

typedef struct {
  float left, top, right, bottom;
} FS_RECTF;

typedef struct {
  unsigned code;
  int has_box;
  float left, top, right, bottom;
} FakeChar;

typedef struct {
  int broken_load;
  int broken_text;
  float width, height;
  FakeChar* chars;
  int char_count;
  int char_room;
} FakePage;

typedef struct {
  FakePage* pages;
  int page_count;
  int page_room;
} FakeDocument;

#ifdef FAKE_PDFIUM_PER_THREAD
#define STATE static _Thread_local
#else
#define STATE static
#endif

STATE int g_initialised;
STATE unsigned long g_last_error;
/* 1 ready, 2 stopped, 3 stopped for want of memory, 4 stopped at its time
 * limit, 5 stopped for want of more memory than any engine has (per-thread
 * build). */
STATE int g_engine_state;
/* Documents loaded since the engine started. */
STATE int g_documents_loaded;

static void log_call(const char* what) {
  const char* path = getenv("FAKE_PDFIUM_LOG");
  if (!path || !*path) return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return;
  char line[128];
  int n = snprintf(line, sizeof line, "%s\n", what);
  if (write(fd, line, (size_t)n) < 0) { /* the log is best effort */ }
  close(fd);
}

EXPORT void FPDF_InitLibrary(void) {
  log_call(g_initialised ? "Init while initialised" : "Init");
  g_initialised = 1;
  g_engine_state = 1;
  g_documents_loaded = 0;
}

EXPORT void FPDF_DestroyLibrary(void) {
  g_initialised = 0;
  g_engine_state = 0;
  log_call("Destroy");
}

#ifdef FAKE_PDFIUM_PER_THREAD
EXPORT int tallyvane_pdfium_engine_state(void) { return g_engine_state; }

EXPORT void tallyvane_pdfium_time_limit(unsigned milliseconds) {
  char line[64];
  snprintf(line, sizeof line, "TimeLimit %u", milliseconds);
  log_call(line);
}
#endif

EXPORT unsigned long FPDF_GetLastError(void) { return g_last_error; }

/* Room for one more item in `*items` (of `count` items of `size` bytes, room
 * for `*room`), doubling it as needed: a document of many thousands of
 * characters or pages is parsed in linear time. */
static void make_room(void** items, int count, int* room, size_t size) {
  if (count < *room) return;
  *room = *room ? *room * 2 : 16;
  *items = realloc(*items, size * (size_t)*room);
}

static FakePage* add_page(FakeDocument* doc) {
  make_room((void**)&doc->pages, doc->page_count, &doc->page_room, sizeof(FakePage));
  FakePage* page = &doc->pages[doc->page_count++];
  memset(page, 0, sizeof *page);
  return page;
}

static void add_char(FakePage* page, FakeChar c) {
  make_room((void**)&page->chars, page->char_count, &page->char_room, sizeof(FakeChar));
  page->chars[page->char_count++] = c;
}

static void free_document(FakeDocument* doc) {
  for (int i = 0; i < doc->page_count; ++i) free(doc->pages[i].chars);
  free(doc->pages);
  free(doc);
}

/* The engine state a stop-engine line leaves, or 0 for another line. */
static int stop_state(const char* line) {
  static const struct {
    const char* line;
    int state;
  } stops[] = {{"stop-engine", 2}, {"stop-engine-memory", 3}, {"stop-engine-time", 4},
               {"stop-engine-memory-alone", 5}};
  for (size_t i = 0; i < sizeof stops / sizeof stops[0]; ++i) {
    if (strcmp(line, stops[i].line) == 0) return stops[i].state;
  }
  return 0;
}

/* Parses the description; answers 0 and sets g_last_error on failure. */
static int parse(FakeDocument* doc, char* text) {
  char* save = NULL;
  char* line = strtok_r(text, "\n", &save);
  if (!line || strcmp(line, "FAKEPDF") != 0) {
    g_last_error = 3;
    return 0;
  }
  FakePage* page = NULL;
  while ((line = strtok_r(NULL, "\n", &save))) {
    FakeChar c = {0};
    unsigned long error = 0;
    float w = 0, h = 0;
    if (sscanf(line, "open-error %lu", &error) == 1) {
      g_last_error = error;
      return 0;
    } else if (strcmp(line, "stop-used-engine") == 0) {
      if (g_documents_loaded == 1) continue;
      g_engine_state = 3;
      g_last_error = 1;
      return 0;
    } else if (stop_state(line) != 0) {
      g_engine_state = stop_state(line);
      g_last_error = 1;
      return 0;
    } else if (sscanf(line, "page %f %f", &w, &h) == 2) {
      page = add_page(doc);
      page->width = w;
      page->height = h;
    } else if (sscanf(line, "badtext %f %f", &w, &h) == 2) {
      page = add_page(doc);
      page->width = w;
      page->height = h;
      page->broken_text = 1;
    } else if (strcmp(line, "badpage") == 0) {
      page = add_page(doc);
      page->broken_load = 1;
    } else if (page && sscanf(line, "char %x %f %f %f %f", &c.code, &c.left, &c.top, &c.right,
                              &c.bottom) == 5) {
      c.has_box = 1;
      add_char(page, c);
    } else if (page && sscanf(line, "nobox %x", &c.code) == 1) {
      add_char(page, c);
    }
  }
  return 1;
}

static void pause_if_asked(void) {
  const char* delay = getenv("FAKE_PDFIUM_OPEN_DELAY_MS");
  if (!delay) return;
  struct timespec t = {0, atol(delay) * 1000000L};
  nanosleep(&t, NULL);
}

EXPORT void* FPDF_LoadCustomDocument(FPDF_FILEACCESS* access, const char* password) {
  (void)password;
  log_call("LoadDocument");
  pause_if_asked();
  if (g_engine_state != 1) {
    g_last_error = 1;
    return NULL;
  }
  char* text = calloc(access->m_FileLen + 1, 1);
  if (!text || (access->m_FileLen > 0 &&
                !access->m_GetBlock(access->m_Param, 0, (unsigned char*)text, access->m_FileLen))) {
    free(text);
    g_last_error = 2;
    return NULL;
  }
  ++g_documents_loaded;
  FakeDocument* doc = calloc(1, sizeof *doc);
  const int ok = parse(doc, text);
  free(text);
  if (!ok) {
    free_document(doc);
    return NULL;
  }
  g_last_error = 0;
  return doc;
}

EXPORT void FPDF_CloseDocument(void* doc) {
  log_call("CloseDocument");
  free_document(doc);
}

EXPORT int FPDF_GetPageCount(void* doc) { return ((FakeDocument*)doc)->page_count; }

EXPORT void* FPDF_LoadPage(void* doc, int index) {
  char line[64];
  snprintf(line, sizeof line, "LoadPage %d", index);
  log_call(line);
  FakeDocument* d = doc;
  if (index < 0 || index >= d->page_count || d->pages[index].broken_load) {
    g_last_error = 6;
    return NULL;
  }
  return &d->pages[index];
}

EXPORT void FPDF_ClosePage(void* page) {
  (void)page;
  log_call("ClosePage");
}

EXPORT float FPDF_GetPageWidthF(void* page) { return ((FakePage*)page)->width; }
EXPORT float FPDF_GetPageHeightF(void* page) { return ((FakePage*)page)->height; }

typedef struct {
  FakePage* page;
} FakeTextPage;

EXPORT void* FPDFText_LoadPage(void* page) {
  log_call("TextLoadPage");
  if (((FakePage*)page)->broken_text) return NULL;
  FakeTextPage* text = malloc(sizeof *text);
  text->page = page;
  return text;
}

EXPORT void FPDFText_ClosePage(void* text_page) {
  log_call("TextClosePage");
  free(text_page);
}

EXPORT int FPDFText_CountChars(void* text_page) { return ((FakeTextPage*)text_page)->page->char_count; }

#ifndef FAKE_PDFIUM_WITHOUT_GET_UNICODE
EXPORT unsigned FPDFText_GetUnicode(void* text_page, int index) {
  FakePage* page = ((FakeTextPage*)text_page)->page;
  return index >= 0 && index < page->char_count ? page->chars[index].code : 0;
}
#endif

EXPORT int FPDFText_GetLooseCharBox(void* text_page, int index, FS_RECTF* rect) {
  FakePage* page = ((FakeTextPage*)text_page)->page;
  if (index < 0 || index >= page->char_count || !page->chars[index].has_box) return 0;
  const FakeChar* c = &page->chars[index];
  rect->left = c->left;
  rect->top = c->top;
  rect->right = c->right;
  rect->bottom = c->bottom;
  return 1;
}

static int inside(const FakeChar* c, double left, double top, double right, double bottom) {
  const double x = (c->left + c->right) / 2.0;
  const double y = (c->top + c->bottom) / 2.0;
  const double x0 = left < right ? left : right, x1 = left < right ? right : left;
  const double y0 = bottom < top ? bottom : top, y1 = bottom < top ? top : bottom;
  return c->has_box && x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

EXPORT int FPDFText_GetBoundedText(void* text_page, double left, double top, double right,
                                   double bottom, unsigned short* buffer, int buflen) {
  FakePage* page = ((FakeTextPage*)text_page)->page;
  int written = 0;
  for (int i = 0; i < page->char_count; ++i) {
    const FakeChar* c = &page->chars[i];
    if (!inside(c, left, top, right, bottom)) continue;
    unsigned short units[2];
    int n = 1;
    if (c->code > 0xFFFF) {
      units[0] = (unsigned short)(0xD800 + ((c->code - 0x10000) >> 10));
      units[1] = (unsigned short)(0xDC00 + ((c->code - 0x10000) & 0x3FF));
      n = 2;
    } else {
      units[0] = (unsigned short)c->code;
    }
    for (int k = 0; k < n; ++k) {
      if (buffer && written < buflen) buffer[written] = units[k];
      ++written;
    }
  }
  if (!buffer) return written;
  if (written < buflen) buffer[written++] = 0;
  return written < buflen ? written : buflen;
}
