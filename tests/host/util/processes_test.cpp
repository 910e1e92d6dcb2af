#include "host/util/processes.h"

#include <gtest/gtest.h>

#include "host/util/libraries.h"

namespace vqsm {
namespace {

TEST(Processes, AnEnumerationOutlivesAnotherThatEndsMeanwhile) {
  std::wstring ownPath, ownName, listedPath;
  GetModulePathAndName(nullptr, ownPath, ownName);
  EXPECT_EQ(ownName, L"host_util_tests.exe");
  bool nested = false;
  EXPECT_TRUE(EnumerateRunningProcessImages([&](const wchar_t* path, uint32_t id) {
    if (!nested) nested = EnumerateRunningProcessImages([](const wchar_t*, uint32_t) {});
    if (id == GetCurrentProcessId()) listedPath = path;
  }));
  EXPECT_TRUE(nested);
  EXPECT_EQ(listedPath, ownPath);
}

}  // namespace
}  // namespace vqsm
