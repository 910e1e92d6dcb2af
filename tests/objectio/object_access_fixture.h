/// The object-access layer as the scanner manager sets it up, with the stand-in library at hand.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/settings/environment.h"
#include "host/util/scratch_buffers.h"
#include "host/util/temp_file.h"
#include "objectio/callback_handles.h"
#include "objectio/xio_lib.h"
#include "scanner/model/thread_scan_context.h"
#include "support/test_folder.h"

namespace vqsm::test {

inline constexpr XioOpenOptions kThroughLibrary = {.containerLimit = 1024};

inline std::string RandomBytes(size_t size, uint32_t seed = 1) {
  std::minstd_rand random(seed);
  std::string bytes(size, '\0');
  for (char& value : bytes) value = static_cast<char>(random() >> 8);
  return bytes;
}

class ObjectAccessTest : public testing::Test {
 protected:
  ObjectAccessTest() {
    SetBaseFolder(DistPath());
    CreateTempFileList(nullptr);
    xio_.Initialize();
    xio_.Configure(callbacks_);
  }

  ~ObjectAccessTest() override {
    xio_.Unload();
    DestroyThreadScratchManager();
    DeleteTempFileList();
  }

  static std::wstring MakeFile(std::wstring_view name, std::string_view bytes) {
    std::wstring path = TestFolder() + L'\\' + std::wstring(name);
    WriteTestFile(path, bytes);
    return path;
  }

  FileHandleId Open(const std::wstring& path, const XioOpenOptions& options = {}) {
    return xio_.OpenFileW(0, path.c_str(), options).value();
  }

  std::optional<std::string> Read(FileHandleId handle, uint32_t size) {
    std::string bytes(size, '\0');
    const auto read = xio_.ReadFile(handle, bytes.data(), size);
    if (!read) return std::nullopt;
    bytes.resize(*read);
    return bytes;
  }

  ThreadScanSlots slots_;
  CallbackIdRegistry ids_;
  std::optional<CXiolibCallbackList> list_{ids_};
  XioLib& xio_ = GetXioLib();
  const XioFileCallbacks& callbacks_ = CXiolibCallbackList::Callbacks();
};

}  // namespace vqsm::test
