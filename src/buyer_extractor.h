// The buyer (购买方) of an invoice: its name and tax identifier, found by
// text patterns over the whole text, by the characters' positions on the
// first page, and by the unified entry that combines them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_parser.h"

namespace tallyvane {

struct BuyerInfo {
  std::optional<std::string> name;
  std::optional<std::string> tax_id;  // upper case

  bool operator==(const BuyerInfo&) const = default;
};

// Name patterns of the plain-text method, in the order they are tried;
// capture group 1 is the name candidate.
inline constexpr std::array<std::string_view, 6> BUYER_NAME_PATTERNS = {
    R"(购买方[^名]*名\s*称[：:\s]*([^\n\r]{2,50}))",
    R"(买方名称[：:\s]*([^\n\r]{2,50}))",
    R"(购\s*名称[：:\s]*([^\n\r]{2,50}))",
    R"(名\s*称[：:\s]+([^\n\r]{4,50}))",
    R"(客户名称[：:\s]*([^\n\r]{2,50}))",
    R"((\S{4,40}?(?:有限公司|股份公司|合伙企业)))",
};

// Tax-identifier patterns of the plain-text method, in order; capture
// group 1 is the identifier candidate.
inline constexpr std::array<std::string_view, 7> TAX_ID_PATTERNS = {
    R"(购买方[^纳统]*(?:统一社会信用代码|纳税人识别号)[^A-Za-z0-9]*([A-Za-z0-9][A-Za-z0-9\s]{14,24}))",
    R"(信\s*统一社会信用代码/纳税人识别号[：:\s]*([A-Za-z0-9][A-Za-z0-9\s]{14,24}))",
    R"(统一社会信用代码[/纳税人识别号：:\s]*([A-Za-z0-9][A-Za-z0-9\s]{14,24}))",
    R"(纳税人识别号[：:\s]*([A-Za-z0-9][A-Za-z0-9\s]{14,24}))",
    R"(税\s*号[^A-Za-z0-9]*([A-Za-z0-9][A-Za-z0-9\s]{14,24}))",
    R"(识别号[^A-Za-z0-9]*([A-Za-z0-9][A-Za-z0-9\s]{14,24}))",
    R"((?m)^([159Y][A-Za-z0-9]{17})\s*$)",
};

// A tax identifier of fifteen ASCII digits, matched against 15-character windows.
inline constexpr std::string_view TAX_ID_15_PATTERN = "^[0-9]{15}$";

// Provinces, regions and large cities; a company name beginning with one
// has a valid start. The order is the order of every search over them.
inline constexpr std::array<std::string_view, 47> REGION_PREFIXES = {
    "北京", "上海", "天津", "重庆", "河北", "山西", "辽宁", "吉林",   "黑龙江", "江苏",
    "浙江", "安徽", "福建", "江西", "山东", "河南", "湖北", "湖南",   "广东",   "海南",
    "四川", "贵州", "云南", "陕西", "甘肃", "青海", "台湾", "内蒙古", "广西",   "西藏",
    "宁夏", "新疆", "香港", "澳门", "深圳", "杭州", "南京", "武汉",   "成都",   "西安",
    "广州", "东莞", "佛山", "珠海", "厦门", "青岛", "大连",
};

// Company-name endings, in the order they are tried.
inline constexpr std::array<std::string_view, 4> COMPANY_SUFFIXES = {"有限公司", "股份公司",
                                                                     "合伙企业", "有限责任公司"};

// The plain-text method over the whole text of an invoice.
BuyerInfo extract_buyer_info(std::string_view text);

// Strips name labels, cuts at the next field's label and trims; may be empty.
std::string clean_company_name(std::string_view name);

// 18 ASCII letters or digits, not all "0", starting with 1, 5, 9 or Y/y.
bool is_valid_tax_id_18(std::string_view candidate);

// Begins with a region name, or has 省/市/县/区 among its first three
// characters or ends them with 州.
bool is_valid_company_start(std::string_view name);

// The characters of the buyer block (left half of the first page, without
// the top 5 % and bottom 20 % of the text's vertical span) in reading order:
// higher lines first, left to right on one exact y.
std::string buyer_area_text(const PageTextInfo& page);

// The coordinate method: the buyer block of the first page (left half,
// without the top 5 % and bottom 20 % of the text's vertical span).
BuyerInfo extract_buyer_from_coords(const PageTextInfo& page);

// The railway e-ticket branch: nothing when the text is no railway ticket
// or when neither field is found there.
std::optional<BuyerInfo> extract_railway_buyer(std::string_view text);

// The coordinate result completed from the plain-text method on `text`
// when it lacks a field.
BuyerInfo complete_buyer_info(BuyerInfo from_coords, std::string_view text);

// The unified entry over a document already read: `text` is its whole text,
// `first_page` its first page as read, or the error that kept it from being
// read (then the plain-text method stands in for the coordinate method).
BuyerInfo extract_buyer_info_from_first_page(const Result<PageTextInfo>& first_page,
                                             std::string_view text);

// The unified entry: `text` is the whole text of the PDF at `path`.
BuyerInfo extract_buyer_info_from_pdf(const std::string& path, std::string_view text);

}  // namespace tallyvane
