/*
 * Checks that a key file under the temporary root replaces the default management key after a
 * reload, provided the file is private and holds eight characters.
 */
#include "model/commands/management_key.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(ManagementKey, SettingReplacesTheDefaultOnlyWhenPrivate) {
  zrv::testing::TempRoot root;
  reloadManagementKey();
  EXPECT_EQ(managementIdentifierKey(), defaultManagementKey()) << "no setting";

  root.writeFile(kManagementKeyFile, "ABCDEFGH\n", 0600);
  reloadManagementKey();
  EXPECT_EQ(managementIdentifierKey(), (ManagementKey{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));

  ::chmod((root / kManagementKeyFile).c_str(), 0644);
  reloadManagementKey();
  EXPECT_EQ(managementIdentifierKey(), defaultManagementKey()) << "readable by others: ignored";

  // The file was left at 0644, so its mode is set back to 0600; the five characters are then the
  // reason for refusal.
  root.writeFile(kManagementKeyFile, "SHORT", 0600);
  ::chmod((root / kManagementKeyFile).c_str(), 0600);
  reloadManagementKey();
  EXPECT_EQ(managementIdentifierKey(), defaultManagementKey()) << "not 8 characters: ignored";
  reloadManagementKey();
}

} // namespace
