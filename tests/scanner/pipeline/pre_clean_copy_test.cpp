#include "scanner/pipeline/pre_clean_copy.h"

#include <cstring>

#include "scanner/pipeline/pipeline_fixture.h"
#include "support/import_patch.h"

namespace vqsm::test {
namespace {

struct NamedEngine : CPluginDllWrap {
  explicit NamedEngine(PluginKind kind) {
    description_.engineId = 77;
    description_.kind = kind;
    moduleInformation_.version = {3, 4, 5};
  }
};

class PreCleanCopies : public PipelineTest {
 protected:
  bool Makes(const ScannedObject& object, PreCleanCopyKind kind, CPluginDllWrap* engine) {
    request_.preCleanCopy.reset();
    MakePreCleanCopy(object, engine, kind);
    return request_.preCleanCopy != nullptr;
  }

  NamedEngine sandbox_{PluginKind::Sandbox};
};

TEST_F(PreCleanCopies, HoldTheScrambledContentBehindTheirHeader) {
  std::string content;
  for (int i = 0; i < 3000; ++i) content += static_cast<char>(i % 251);
  Detect(content, std::string(300, 'n'));
  task_.keepsCopy = true;
  ASSERT_TRUE(handle_.Seek(10));
  ASSERT_TRUE(Makes(object_, PreCleanCopyKind::Detection, &sandbox_));
  EXPECT_EQ(GetXioLib().TellFile(object_.File()), 10u);

  const PreCleanCopy* copy = request_.preCleanCopy.get();
  ASSERT_EQ(copy->section.Bytes().size(), 4500u);
  const auto* bytes = reinterpret_cast<const char*>(copy->section.Bytes().data());
  const std::pair<size_t, uint32_t> words[] = {{0, 3},    {392, 2}, {396, 1}, {400, GetVersion()},
                                               {408, 77}, {412, 3}, {420, 5}, {1456, 3000}};
  for (const auto& [offset, value] : words) {
    EXPECT_EQ(std::memcmp(bytes + offset, &value, sizeof(value)), 0) << offset;
  }
  EXPECT_STREQ(bytes + 4, request_.narrowName);
  EXPECT_EQ(bytes + 264, std::string(127, 'n'));
  std::string stored(bytes + 1492, content.size());
  EXPECT_NE(stored, content);
  for (size_t i = 0; i < stored.size(); ++i) stored[i] ^= bytes[432 + i % 1024];
  EXPECT_EQ(stored, content);

  EXPECT_EQ(copy->file.path, path_);
  EXPECT_EQ(copy->file.attributes, GetFileAttributesW(path_.c_str()));
  EXPECT_FALSE(copy->file.securityDescriptor.empty());
  EXPECT_GE(copy->file.lastWriteTime.wYear, 2020);

  // What a second engine finds has been tampered with by the first.
  MakePreCleanCopy(object_, &sandbox_, PreCleanCopyKind::Detection);
  EXPECT_EQ(request_.preCleanCopy.get(), copy);
  manager_.ProcessObjectActions(object_);
  EXPECT_EQ(request_.preCleanCopy, nullptr);
}

TEST_F(PreCleanCopies, DescribeTheScannedFileEvenWhenItsNameLeadsElsewhere) {
  Detect("plain text");
  task_.keepsCopy = true;
  // The open file goes with its folder, and another takes the folder's place.
  const std::wstring folder = TestFolder();
  ASSERT_TRUE(MoveFileExW(folder.c_str(), (folder + L".was").c_str(), 0));
  WriteTestFile(path_, "another");
  ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));

  ASSERT_TRUE(Makes(object_, PreCleanCopyKind::Detection, &sandbox_));
  EXPECT_EQ(request_.preCleanCopy->file.attributes,
            GetFileAttributesW((folder + L".was\\object.txt").c_str()));
  SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(PreCleanCopies, AreMadeOnlyWhenWantedAndPossible) {
  Detect("plain text");
  const ScannedObject member{context_, request_, &handle_, /*parent=*/1};
  EXPECT_FALSE(Makes(object_, PreCleanCopyKind::Detection, &sandbox_));

  task_.forQuarantine = true;
  EXPECT_TRUE(Makes(object_, PreCleanCopyKind::Detection, &sandbox_));
  EXPECT_FALSE(Makes(member, PreCleanCopyKind::Detection, &sandbox_));
  EXPECT_FALSE(Makes(object_, PreCleanCopyKind::HiddenObject, &sandbox_));

  task_.keepsCopy = true;
  EXPECT_TRUE(Makes(member, PreCleanCopyKind::HiddenObject, &sandbox_));
  NamedEngine idleHeuristic(PluginKind::Heuristic);
  EXPECT_FALSE(Makes(object_, PreCleanCopyKind::Detection, &idleHeuristic));
  EXPECT_FALSE(Makes(object_, PreCleanCopyKind::Detection, nullptr));
  handle_.CloseFileAccess();
  EXPECT_FALSE(Makes(object_, PreCleanCopyKind::Detection, &sandbox_));
}

TEST_F(PreCleanCopies, AreNotEvenTriedFromTwoGibibytesOn) {
  static DWORD requested = 0;
  decltype(CreateFileMappingW)* refuse = [](HANDLE, SECURITY_ATTRIBUTES*, DWORD, DWORD, DWORD size,
                                            const wchar_t*) WINAPI -> HANDLE {
    requested = size;
    return nullptr;
  };
  struct SizedTask : ChosenTask {
    std::optional<uint32_t> GetObjectSizeOverride() const override { return size; }
    uint32_t size = 0;
  } task;
  task.keepsCopy = true;
  context_.task = &task;
  const ImportPatch patch("CreateFileMappingW", refuse);
  const std::pair<uint32_t, DWORD> cases[] = {
      {0x7FFFFFFE, 0x7FFFFFFEU + 1500}, {0x7FFFFFFF, 0}, {0xFFFFFFFF, 0}};
  for (const auto& [size, sectionSize] : cases) {
    task.size = size;
    EXPECT_FALSE(Makes(object_, PreCleanCopyKind::Detection, &sandbox_));
    EXPECT_EQ(std::exchange(requested, 0), sectionSize) << size;
  }
}

}  // namespace
}  // namespace vqsm::test
