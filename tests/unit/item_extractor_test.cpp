#include "item_extractor.h"

#include <gtest/gtest.h>

namespace tallyvane {
namespace {

TEST(Category, RailwayThenMostlyChineseNameThenFallback) {
  const std::pair<const char*, const char*> cases[] = {
      {"电子客票号:1 *餐饮服务*餐费", "铁路客运"},
      {"电子发票（铁路电子客票）", "铁路客运"},
      // The air itinerary's 电子客票号码 marks no railway ticket.
      {"电子发票（航空运输电子客票行程单）\n电子客票号码：7812345678901", "其他"},
      {"电子客票号码：7812345678901\n电子客票号:E1", "铁路客运"},
      {"*餐饮服务*餐费", "餐饮服务"},
      {"*a餐*", "a餐"},
      {"*ab餐* *ab*", "其他"},
      {"*ab*餐饮*", "其他"},  // the closing asterisk cannot open the next name
      {"*ab*x*餐饮*", "餐饮"},
      {"*一二三四五六七八九十一*", "其他"},
      {"*一二三四五六七八九十*", "一二三四五六七八九十"},
      {"*餐饮1*", "其他"},
      // Text layers that put a space between glyphs.
      {"*餐 饮*", "餐饮"},
      {"* 现 代 服 务 *技术服务费", "现代服务"},
      {"*餐\u3000饮*", "餐饮"},
      {"*餐\n饮*", "其他"},  // a name never spans lines
      {"*\u2F63活服务*", "生活服务"},  // ⽣, the Kangxi radical for 生
      {"", "其他"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(extract_category_from_text(text), expected) << text;
}

}  // namespace
}  // namespace tallyvane
