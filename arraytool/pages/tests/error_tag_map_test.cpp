/*
 * Checks the error table through its public lookups: its size, its end codes, how the rows spread
 * over the three message types, and what a hit and a miss return. The totals are pinned, so a new
 * row means raising the row count and one per-type count together (104 + 33 + 2 = 139).
 */
#include "pages/error_tag_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ErrorTagMap, TableCountsAndEnds) {
  const auto rows = errorTagRows();
  ASSERT_EQ(rows.size(), 139u);
  EXPECT_EQ(rows.front().code, 257);
  EXPECT_EQ(rows.back().code, 1119);
  int perType[3] = {};
  for (const auto &row : rows) {
    // Asserted, not just expected: the value indexes perType next, so one outside 0 to 2 must end
    // the test before the increment.
    ASSERT_GE(row.messageType, 0);
    ASSERT_LE(row.messageType, 2);
    ++perType[row.messageType];
    if (row.code != 1097) {
      EXPECT_EQ(row.textName.substr(0, 7), "PX_TAG_") << row.code;
    }
  }
  EXPECT_EQ(perType[0], 104);
  EXPECT_EQ(perType[1], 33);
  EXPECT_EQ(perType[2], 2);
}

TEST(ErrorTagMap, Lookups) {
  for (int code : {257, 1119, 518}) EXPECT_TRUE(hasErrorTag(code)) << code;
  for (int code : {0, 313, 516, 1028, 2564}) EXPECT_FALSE(hasErrorTag(code)) << code;

  const ErrorTag expired = errorTagFor(281);
  EXPECT_EQ(expired.expression.text(), "LoadString(\"PX_TAG_LOCK_EXPIRED\")");
  EXPECT_EQ(expired.messageType, 2);
  EXPECT_EQ(errorTagFor(287).messageType, 1);
  EXPECT_EQ(errorTagFor(785).messageType, 2);
  EXPECT_EQ(errorTagFor(1097).expression.text(),
            "LoadString(\"PX_CTRLR_VLP_FIRMWARE_VERSION_TOO_LOW\")");
  // Written into a page the expression stays a call, not a quoted text.
  EXPECT_EQ(jsAssignString("option[0].text", errorTagFor(518).expression),
            "option[0].text = LoadString(\"PX_TAG_ERR_CONTROLLER_DROPPED\");\n");

  // Changing a returned entry must not reach the table: 257 still reads type 0 afterwards.
  ErrorTag copy = errorTagFor(257);
  copy.messageType = 2;
  EXPECT_EQ(errorTagFor(257).messageType, 0);
  // A miss gives an empty entry and adds none.
  const ErrorTag missing = errorTagFor(2564);
  EXPECT_TRUE(missing.expression.empty());
  EXPECT_EQ(missing.messageType, 0);
  EXPECT_FALSE(hasErrorTag(2564));
}

} // namespace
