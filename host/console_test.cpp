#include "host/console.hpp"

#include <gtest/gtest.h>

#include "host/fake_host.hpp"
#include "host/files.hpp"

namespace host {
namespace {

TEST(SysopAvailableTest, FollowsTheFileInAnyCase) {
  FakeHost fake;
  const std::string home = fake.temp_dir().string();
  EXPECT_FALSE(sysop_available(home));
  ASSERT_TRUE(write_file(join(home, "sysop.avl"), ""));
  EXPECT_TRUE(sysop_available(home));
  EXPECT_TRUE(sysop_available(home + "/"));
  ASSERT_TRUE(remove_file(join(home, "SYSOP.AVL")));
  EXPECT_FALSE(sysop_available(home));
  EXPECT_FALSE(sysop_available(join(home, "missing")));
}

}  // namespace
}  // namespace host
