// The programs read names of archive entries through the C library's
// character conversion, which follows LC_CTYPE: Chinese names only survive
// it under a UTF-8 character type, whatever the user's locale says.
#pragma once

namespace tallyvane {

// Switches LC_CTYPE to a UTF-8 locale: the user's own when it already is
// UTF-8, else C.UTF-8 or en_US.UTF-8. Call once at program start, before
// any thread runs. Answers whether the character type is UTF-8 afterwards.
bool use_utf8_ctype();

}  // namespace tallyvane
