#include "menu/layout.hpp"

#include <gtest/gtest.h>

namespace menu {
namespace {

// Items 1 to 5 at column 10 and 6 to 10 at column 40, rows 5 to 9 in both.
std::vector<Pos> two_columns() {
  std::vector<Pos> p;
  for (int r = 5; r <= 9; ++r) p.push_back({10, r});
  for (int r = 5; r <= 9; ++r) p.push_back({40, r});
  return p;
}

TEST(LightbarSearch, TwoColumnsMoveStraightAcross) {
  auto p = two_columns();
  EXPECT_EQ(search_right(p, 2, p[1]), 7);
  EXPECT_EQ(search_left(p, 7, p[6]), 2);
  // Nothing further right: the selection stays.
  EXPECT_EQ(search_right(p, 7, p[6]), 7);
  // Nothing to the left of the first column on any row.
  EXPECT_EQ(search_left(p, 3, p[2]), 3);
}

TEST(LightbarSearch, SameRowTakesFirstInFileOrderNotNearest) {
  std::vector<Pos> p = {{10, 4}, {30, 4}, {50, 4}};
  EXPECT_EQ(search_left(p, 3, p[2]), 1);
  EXPECT_EQ(search_right(p, 1, p[0]), 2);
  EXPECT_EQ(search_right(p, 2, p[1]), 3);
}

TEST(LightbarSearch, OffTheRowLeftTakesGreatestSmallerColumn) {
  // Item 4 is alone on row 9; left looks at every row for the nearest column.
  std::vector<Pos> p = {{5, 2}, {30, 3}, {20, 4}, {45, 9}};
  EXPECT_EQ(search_left(p, 4, p[3]), 2);
  // Ties in column: the first in item order wins.
  std::vector<Pos> tie = {{30, 2}, {30, 3}, {60, 9}};
  EXPECT_EQ(search_left(tie, 3, tie[2]), 1);
  // Column 0 and negative columns never take a left move.
  std::vector<Pos> zero = {{0, 2}, {-4, 3}, {60, 9}};
  EXPECT_EQ(search_left(zero, 3, zero[2]), 3);
}

TEST(LightbarSearch, OffTheRowRightTakesFirstInFileOrder) {
  std::vector<Pos> p = {{70, 2}, {50, 3}, {10, 9}};
  EXPECT_EQ(search_right(p, 3, p[2]), 1);
}

TEST(LightbarSearch, EmptyMenuKeepsSelection) {
  EXPECT_EQ(search_left({}, 1, {10, 5}), 1);
  EXPECT_EQ(search_right({}, 1, {10, 5}), 1);
}

TEST(LayoutLines, PositionKeepsWhatIsMissing) {
  const Pos last{7, 3};
  struct Case {
    const char* line;
    Pos want;
  } cases[] = {
      {"12 5", {12, 5}},
      {"  12\t 5 junk", {12, 5}},
      {"12", {12, 3}},
      {"", {7, 3}},
      {"x 5", {7, 3}},
      {"-3 -9", {-3, -9}},
      {"+4 8", {4, 8}},
      {"12 x", {12, 3}},
      {"99999999999999 1", {2147483647, 1}},
      {"\xff\x01 2", {7, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_position(c.line, last), c.want) << c.line;
}

TEST(LayoutLines, ColourWordAndText) {
  EXPECT_EQ(colour_word("\033[0;36m  rest of line"), "\033[0;36m");
  EXPECT_EQ(colour_word("   \033[1;37;44m"), "\033[1;37;44m");
  EXPECT_EQ(colour_word(""), "");
  EXPECT_EQ(item_text(" LOGIN  ~"), " LOGIN  ");
  EXPECT_EQ(item_text("x"), "");
  EXPECT_EQ(item_text(""), "");
}

TEST(LayoutLines, ItemDrawnRowFirst) {
  EXPECT_EQ(draw_item_bytes({12, 5}, "\033[1;33m", " LOGIN "),
            "\033[5;12H\033[1;33m LOGIN \033[0m");
  // Off the screen stays as written (the terminal stops at its edge); a
  // negative number is not sent, it would break the escape sequence.
  EXPECT_EQ(draw_item_bytes({300, 99}, "", "x"), "\033[99;300Hx\033[0m");
  EXPECT_EQ(draw_item_bytes({-4, -1}, "", "x"), "\033[0;0Hx\033[0m");
}

}  // namespace
}  // namespace menu
