// Archives nested far deeper than any thread's stack could follow, and a caller's thread whose
// stack runs out in the library, whether the host or an engine asked for the scan.
#include <functional>
#include <string>
#include <vector>

#include "support/archives.h"
#include "support/child_process.h"
#include "support/owned_handle.h"
#include "system/actions/actions_fixture.h"

namespace vqsm::test {
namespace {

using testing::HasSubstr;
using testing::UnorderedElementsAre;

/// `levels` zips, each the only member of the next; the innermost holds an infected "inner.exe".
std::string Nest(size_t levels) {
  std::string nest = Pack(ArchiveKind::StoredZip, {{"inner.exe", kInfected}});
  for (size_t level = 1; level < levels; ++level) {
    nest = Pack(ArchiveKind::StoredZip, {{std::to_string(level) + ".zip", nest}});
  }
  return nest;
}

/// The finding of the innermost member of a `Nest` of this depth that is called "shallow.zip".
std::string NestedFinding(size_t levels) {
  std::string name = "shallow.zip";
  for (size_t level = levels - 1; level >= 1; --level) {
    name += '\\' + std::to_string(level) + ".zip";
  }
  return name + "\\inner.exe: 200";
}

/// Runs `body` on a thread with 1 MiB of stack: what a Windows program's threads get unless it asks
/// for more, and the least that Wine gives any thread.
void RunOnSmallestStack(std::function<void()> body) {
  constexpr SIZE_T kStackSize = 1024 * 1024;
  const auto run = [](void* argument) -> DWORD WINAPI {
    (*static_cast<std::function<void()>*>(argument))();
    return 0;
  };
  const OwnedHandle thread(
      CreateThread(nullptr, kStackSize, run, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  ASSERT_TRUE(thread);
  WaitForSingleObject(thread.get(), INFINITE);
}

class DeepNesting : public ActionsTest, public testing::WithParamInterface<bool> {
 protected:
  DeepNesting() { archives_ = true; }

  bool OnPool() const { return GetParam(); }
};

TEST_P(DeepNesting, TheScanEndsAndWhatIsBesideTheNestIsFound) {
  WriteFiles({{L"beside.exe", kInfected},
              {L"deep.zip",
               Pack(ArchiveKind::StoredZip, {{"first.exe", kInfected}, {"nest.zip", Nest(1500)}})},
              {L"deeper.zip", Nest(2000)},
              {L"shallow.zip", Nest(50)}});
  host_.Set("MaxArchiveNesting", UINT32_MAX);
  host_.Set("DisableConcurrentScan", !OnPool());

  TaskLog log;
  RunOnSmallestStack([&] { log = Scan({}, VQSM_ACTION_NONE); });
  EXPECT_THAT(log.order, testing::EndsWith("F"));
  EXPECT_THAT(Findings(log), UnorderedElementsAre("beside.exe: 200", R"(deep.zip\first.exe: 200)",
                                                  NestedFinding(50)));
  EXPECT_EQ(log.Totals().failures, 0u);
  EXPECT_EQ(log.events.size(), 4u);
  for (const wchar_t* name : {L"deep.zip", L"deeper.zip"}) {
    EXPECT_TRUE(DeleteFileW(TestHost::Files(name).c_str())) << "it is still open";
  }
}

INSTANTIATE_TEST_SUITE_P(, DeepNesting, testing::Bool(),
                         [](const auto& road) { return road.param ? "Pool" : "Inline"; });

/// Whether the scan is asked for by the system engine, through the callback that it was lent.
class StackOverflow : public testing::TestWithParam<bool> {};

TEST_P(StackOverflow, OnTheCallersThreadEndsLikeAFault) {
  TestHost host;
  const ScriptableEngine& engine = host.AddEngine();
  // Within the depth that the library opens, and far more than what the caller's thread has left.
  const std::wstring target = TestHost::Files(L"nest.zip");
  WriteTestFile(target, Nest(100));
  std::vector<std::wstring> arguments = {DistPath(L"VQSM32S.dll"), engine.Path(),
                                         TestHost::BaseFolder(), target};
  if (GetParam()) {
    arguments.push_back(host.AddEngine({.id = VQSM_ENGINE_ID_SYSTEM,
                                        .kind = VQSM_ENGINE_KIND_SYSTEM,
                                        .exports = EngineExports::SystemScan()})
                            .Path());
  }

  const std::wstring program =
      CopyIntoFolder(TestBinaryPath(L"short_stack_host.exe"), TestFolder() + L"\\host");
  const ChildResult result = RunProgram(program, arguments);
  EXPECT_EQ(result.exitCode, 2u);
  EXPECT_TRUE(ReadTestFile(program + L".dmp").starts_with("MDMP"));
  EXPECT_THAT(ReadTestFile(TestHost::BaseFolder() + L"\\crashinfo.txt"),
              HasSubstr(R"("ecode": "0xc00000fd")"));
}

INSTANTIATE_TEST_SUITE_P(, StackOverflow, testing::Bool(), [](const auto& asker) {
  return asker.param ? "AskedByTheSystemEngine" : "AskedByTheHost";
});

}  // namespace
}  // namespace vqsm::test
