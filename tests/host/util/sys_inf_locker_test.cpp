#include "host/util/sys_inf_locker.h"

#include <gtest/gtest.h>

namespace vqsm {
namespace {

TEST(SysInfLocker, HoldsANameOnceUntilItIsUnlocked) {
  SysInfLocker locker;
  locker.Lock("C:\\a.exe", {1, 2, "first", nullptr}, 10);
  locker.Lock("c:\\A.EXE", {3, 4, "second", nullptr}, 20);
  SysInfNote note;
  uint32_t value = 0;
  EXPECT_FALSE(locker.Unlock("C:\\b.exe", note, value));
  EXPECT_TRUE(locker.Unlock("C:\\A.exe", note, value));
  EXPECT_FALSE(locker.Unlock("C:\\a.exe", note, value));
  EXPECT_EQ(note.text, "first");
  EXPECT_EQ(value, 10u);

  locker.Lock("C:\\a.exe", {5, 6, "third", nullptr}, 30);
  EXPECT_TRUE(locker.Unlock("C:\\a.exe", note, value));
  EXPECT_EQ(note.text, "third");
}

}  // namespace
}  // namespace vqsm
