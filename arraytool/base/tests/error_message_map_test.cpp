/*
 * Checks the message table through lookups by number: exact texts, the number of rows, and misses
 * that leave the table as it was. The last test repeats hits and misses from four threads at once.
 */
#include "base/error_message_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

TEST(ErrorMessageMap, TextsAreKeptByteForByte) {
  const std::string start = getMessageString(1013);
  char formatted[128];
  // The stored text serves as the format itself, so its conversion must take exactly the one int
  // passed here.
  std::snprintf(formatted, sizeof formatted, start.c_str(), 3);
  EXPECT_STREQ(formatted, "HTTP Server failed to start\r\nError Code: 3");
  EXPECT_EQ(getMessageString(1015),
            "Usage: Expecting the 'SHOW' command or QTR commands delimited by '#'\n");
  EXPECT_EQ(getMessageString(2053),
            "Too many coinciding expansion,migration, or extension operations");
  EXPECT_EQ(getMessageString(2036), "Controller: ");
  EXPECT_EQ(getMessageString(2073), "Cannot change Resource Volume Owner");
}

TEST(ErrorMessageMap, RowsAreTheSeventyOfTheTable) {
  const auto rows = errorMessageRows();
  ASSERT_EQ(rows.size(), 70u);
  EXPECT_EQ(rows.front().number, 1013);
  EXPECT_EQ(rows.back().number, 2073);
}

TEST(ErrorMessageMap, AMissGivesAnEmptyTextAndChangesNothing) {
  EXPECT_EQ(getMessageString(9999), "");
  EXPECT_EQ(getMessageString(9999), "");
  // A gap inside the table's range (1013 to 2073) misses just as a number beyond its end does.
  EXPECT_EQ(getMessageString(2056), "");
  EXPECT_EQ(errorMessageRows().size(), 70u);
  // Concurrent lookups of present and missing numbers (pages run on several threads).
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread asks for numbers of its own, thread 1 for 7000 to 8999, so a lookup that
        // inserted on a miss would change the table under the other threads.
        EXPECT_EQ(getMessageString(5000 + t * 2000 + i), "");
        EXPECT_EQ(getMessageString(2000), "Invalid Action");
      }
    });
  for (auto &th : threads) th.join();
}

} // namespace
