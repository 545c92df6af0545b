/*
 * Both extraction functions fail at once with a fixed error and never read the path.
 */
#include "pdf_parser.h"

namespace tallyvane {

Result<std::string> extract_text_from_pdf(const std::string&) { return fail("PDF打开失败: not built yet"); }
Result<PageTextInfo> extract_text_with_coords(const std::string&) { return fail("PDF打开失败: not built yet"); }

}  // namespace tallyvane
