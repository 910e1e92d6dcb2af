// The stand-ins are loaded and freed again with each life of the library.
#include <windows.h>

#include <gtest/gtest.h>

#include "host/util/text.h"
#include "support/process_heap.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

void LoadAndFree(const std::wstring& path) {
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_TRUE(module);
  FreeLibrary(module);
}

TEST(StandIns, LoseNoMemoryWhenFreed) {
  constexpr int kLives = 20;
  for (const wchar_t* name :
       {L"xio4av.dll", L"hld.dll", L"vqhive.dll", L"tivaclientlib.dll", L"signature_engine.dll"}) {
    const std::wstring path = DistPath(name);
    LoadAndFree(path);  // The first may leave what the system keeps.
    const size_t before = HeapBytesInUse();
    for (int life = 0; life < kLives; ++life) LoadAndFree(path);
    // The C++ run time in each sets 19 KiB aside for itself. The threads library that it holds
    // keeps some 500 bytes for the thread that loaded it, which only its end would give back.
    EXPECT_LT(HeapBytesInUse(), before + kLives * 1024) << WideCStrToUtf8(name);
  }
}

}  // namespace
}  // namespace vqsm::test
