// Stripe-size suggestion for a new logical drive of an array, from a fresh model RAID table.
#include "autoconfig_fixture.h"

#include "autoconfig/stripe_size_suggester.h"

#include <gtest/gtest.h>

namespace {

// Builds the array that each case asks about. The stripe sizes go straight into the configuration
// blocks that the model reads, so the suggester sees them as settings of existing logical drives.
class StripeSuggestionTest : public AutoConfigTest {
protected:
  // An array over targets 0-2 with configured logical drives given as (level, stripe).
  QArray &arrayWith(const std::vector<std::pair<int, int>> &drives) {
    std::vector<std::pair<int, int>> numbered;
    std::vector<int> stripes;
    int n = 0;
    for (auto [level, stripe] : drives) {
      numbered.push_back({n++, level});
      stripes.push_back(stripe);
    }
    // Only one array exists at a time. The reference returned by an earlier call must not be used
    // after this.
    controller.arrays().clear();
    std::initializer_list<std::pair<int, int>> none{};
    QArray *made = nullptr;
    // The 16-bit stripe size sits at byte 50 of a logical drive's configuration, low byte first.
    // The index d serves both lists, which is why the drives are numbered from 0 in the order
    // given.
    auto tweak = [&](int d) { putLE<std::uint16_t>(configs[d], 50, std::uint16_t(stripes[d])); };
    // The length of an initializer_list is fixed when compiling, so a vector cannot be passed on
    // and each size needs its own call. A new case must have 0, 2 or 3 drives, or a branch must be
    // added.
    switch (numbered.size()) {
    case 0:
      made = &addArray(0, 3, none);
      break;
    case 2:
      made = &addArray(0, 3, {numbered[0], numbered[1]}, tweak);
      break;
    case 3:
      made = &addArray(0, 3, {numbered[0], numbered[1], numbered[2]}, tweak);
      break;
    default:
      ADD_FAILURE() << "unsupported drive count";
    }
    return *made;
  }
};

TEST_F(StripeSuggestionTest, SharedStripeElseTheTableDefault) {
  useTables({0, 1, 2, 3}, {0, 1, 2, 3}, 128); // RAID 5 default 128
  for (int t = 0; t < 3; ++t)
    addDrive(t);
  StripeSizeSuggester suggester(&controller);
  ASSERT_TRUE(suggester.isValid());

  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> drives;
    int level;
    std::uint16_t expected;
  };
  // Only logical drives of the asked level count. Stripes 64 and 64 at level 3 give 64, while 32
  // and 64 disagree and fall back to the table's 128. Level 5 is not in the table and gives 0.
  const Case cases[] = {
      {"empty array, RAID 5", {}, 3, 128},
      {"empty array, RAID 0", {}, 0, 256},
      {"RAID 5 64 and 64", {{3, 64}, {3, 64}}, 3, 64},
      {"RAID 5 32 and 64 disagree", {{3, 32}, {3, 64}}, 3, 128},
      {"RAID 1 among RAID 5 drives", {{3, 64}, {3, 64}, {2, 128}}, 2, 128},
      {"no RAID 0 drive", {{3, 64}, {3, 64}, {2, 128}}, 0, 256},
      {"a level the table lacks", {{3, 64}, {3, 64}}, 5, 0},
  };
  for (const Case &c : cases) {
    QArray &a = arrayWith(c.drives);
    EXPECT_EQ(suggester.suggest(c.level, a), c.expected) << c.name;
  }
  EXPECT_EQ(suggester.defaultStripeSize(3), 128);
  EXPECT_EQ(suggester.defaultStripeSize(5), 0);
  // Support depends on the level: 256 is the default of level 0, yet level 3 refuses it.
  EXPECT_TRUE(suggester.isSupportedStripeSize(64, 3));
  EXPECT_FALSE(suggester.isSupportedStripeSize(256, 3));
  EXPECT_FALSE(suggester.isSupportedStripeSize(0, 0));

  StripeSizeSuggester unbound;
  EXPECT_FALSE(unbound.isValid());
  EXPECT_EQ(unbound.defaultStripeSize(0), 0);
  EXPECT_TRUE(StripeSizeSuggester(&controller) == suggester);
  EXPECT_FALSE(unbound == suggester);
}

} // namespace
