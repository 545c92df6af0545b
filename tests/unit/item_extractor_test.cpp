#include "item_extractor.h"

#include <gtest/gtest.h>

namespace tallyvane {
namespace {

TEST(Category, RailwayThenMostlyChineseNameThenFallback) {
  const std::pair<const char*, const char*> cases[] = {
      {"电子客票号:1 *餐饮服务*餐费", "铁路客运"},
      {"电子发票（铁路电子客票）", "铁路客运"},
      {"*餐饮服务*餐费", "餐饮服务"},
      {"*a餐*", "a餐"},
      {"*ab餐* *ab*", "其他"},
      {"*ab*餐饮*", "其他"},  // the closing asterisk cannot open the next name
      {"*ab*x*餐饮*", "餐饮"},
      {"*一二三四五六七八九十一*", "其他"},
      {"*一二三四五六七八九十*", "一二三四五六七八九十"},
      {"*餐饮1*", "其他"},
      {"*餐 饮*", "其他"},
      {"*餐\u3000饮*", "其他"},
      {"", "其他"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(extract_category_from_text(text), expected) << text;
}

}  // namespace
}  // namespace tallyvane
