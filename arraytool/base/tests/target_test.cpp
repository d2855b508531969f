/*
 * Checks how a target path is resolved: one starting with "/" stays as given, a bare file name is
 * placed under htmlRoot().
 */
#include "base/target.h"

#include "base/install_paths.h"

#include <gtest/gtest.h>

namespace {

TEST(OSKTarget, RelativeNamesLieUnderTheTemplateRoot) {
  OSKTarget target("/start.htm");
  EXPECT_EQ(target.path(), "/start.htm");
  target.setPath("CriticalError.htm");
  EXPECT_EQ(target.path(), htmlRoot() + "/CriticalError.htm");
  target.setPath("/var/www/x.htm");
  EXPECT_EQ(target.path(), "/var/www/x.htm");
  EXPECT_TRUE(target.isValid());
}

} // namespace
