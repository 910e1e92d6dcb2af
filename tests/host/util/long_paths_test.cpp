#include "host/util/long_paths.h"

#include <gtest/gtest.h>

namespace vqsm {
namespace {

TEST(LongPaths, PrefixesExactlyThePathsThatNeedIt) {
  const std::wstring name(253, L'x');
  const std::wstring prefixed[] = {
      LR"(C:\dir\aux.txt)", LR"(C:\CONFIG.SYS)", LR"(C:\Lpt4)",   LR"(C:\name.)",
      LR"(C:\name )",       LR"(C:\)" + name,    LR"(C:\dir.\a)",
  };
  for (const auto& path : prefixed) EXPECT_EQ(ToFileSystemPath(path), LR"(\\?\)" + path);

  const std::wstring untouched[] = {
      L"",
      L"aux.txt",
      LR"(C:\CO)",
      LR"(C:\dir\..\.\a)",
      LR"(\\.\C:\a)",
      LR"(C:\COM5)",
      LR"(C:\aux\report.txt)",
      LR"(\\server\share\aux)",
      LR"(C:\)" + name.substr(1),
      LR"(\\?\C:\)" + name,
      LR"(\Device\Volume\name.)",
  };
  for (const auto& path : untouched) EXPECT_EQ(ToFileSystemPath(path), path);

  EXPECT_EQ(ToFileSystemPath(LR"(\\server\share\)" + name), LR"(\\?\UNC\server\share\)" + name);
}

}  // namespace
}  // namespace vqsm
