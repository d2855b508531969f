// The call table as a caller binds it: versions, empty places, the stubs' constants.
#include "lcalltbl.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(YskaCallTable, VersionsBindTheSameTable) {
  CallTable t256, t512;
  std::memset(&t256, 0xAB, sizeof t256);
  std::memset(&t512, 0xCD, sizeof t512);
  EXPECT_EQ(LoadCallTable(YSKA_VERSION_256, &t256), 1u);
  EXPECT_EQ(LoadCallTable(YSKA_VERSION_512, &t512), 1u);
  EXPECT_EQ(std::memcmp(&t256, &t512, sizeof t256), 0);
  EXPECT_EQ(t512.Empty111, nullptr);
  EXPECT_EQ(t512.Empty112, nullptr);
  EXPECT_EQ(t512.Empty113, nullptr);
  EXPECT_EQ(t512.GetYSKAVersion(), 512u);
  EXPECT_EQ(t256.GetYSKAVersion(), 512u);
  // Every other place is bound, each to the function exported under its name.
  const void *const *places = reinterpret_cast<const void *const *>(&t512);
  for (int i = 0; i < YSKA_CALL_TABLE_PLACES; ++i)
    EXPECT_EQ(places[i] == nullptr, i >= 111 && i <= 113) << "place " << i;
  EXPECT_EQ(t512.SCSIInquiry, &SCSIInquiry);
  EXPECT_EQ(t512.GetEisaId, &GetEisaId);
  EXPECT_EQ(t512.ManageOSRegistration, &ManageOSRegistration);
}

TEST(YskaCallTable, RefusedBindingWritesNothing) {
  CallTable t;
  std::memset(&t, 0x5A, sizeof t);
  CallTable before = t;
  EXPECT_EQ(LoadCallTable(0x0300, &t), 0u);
  EXPECT_EQ(LoadCallTable(0, &t), 0u);
  EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
  EXPECT_EQ(LoadCallTable(YSKA_VERSION_512, nullptr), 0u);
}

} // namespace
