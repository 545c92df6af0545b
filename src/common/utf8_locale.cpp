/*
 * Sets LC_CTYPE from the environment, then tries fixed locale names, stopping at the first whose
 * codeset reads UTF-8 or utf8.
 */
#include "utf8_locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <initializer_list>

namespace tallyvane {

namespace {

bool ctype_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

bool use_utf8_ctype() {
  // The empty name takes LC_ALL, LC_CTYPE or LANG from the environment.
  if (std::setlocale(LC_CTYPE, "") != nullptr && ctype_is_utf8()) return true;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr && ctype_is_utf8()) return true;
  }
  return false;
}

}  // namespace tallyvane
