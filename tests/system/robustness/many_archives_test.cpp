// Host threads scan trees of many archives at once on one pool, so that the pool's threads open,
// read and close members of many archives side by side, each freeing what others allocated.
#include <set>
#include <thread>

#include "support/archives.h"
#include "system/robustness/stress_host.h"

namespace vqsm::test {
namespace {

constexpr int kHostThreads = 8;
constexpr int kArchives = 25;
constexpr int kMembers = 40;

std::wstring TreeOf(int thread) { return TestHost::Files(L"t" + std::to_wstring(thread)); }

using FindingSet = std::set<std::string>;

/// Members of every size class, each unlike any other; a few are infected.
FindingSet WriteTree(int thread) {
  FindingSet infected;
  for (int archive = 0; archive < kArchives; ++archive) {
    const std::wstring name = L"z" + std::to_wstring(archive) + L".zip";
    ArchiveMembers members;
    for (int member = 0; member < kMembers; ++member) {
      const std::string memberName = "m" + std::to_string(member) + ".exe";
      std::string content = std::to_string(thread) + "/" + std::to_string(archive) + "/" +
                            std::string(200 + member * 7, static_cast<char>('a' + member % 26));
      if ((thread * 131 + archive * 17 + member) % 29 == 0) {
        content += kInfected;
        infected.insert("t" + std::to_string(thread) + "\\" + ToUtf8(name) + "\\" + memberName +
                        ": 200");
      }
      members.emplace_back(memberName, content);
    }
    const ArchiveKind kind = archive % 3 == 0 ? ArchiveKind::TarGz : ArchiveKind::Zip;
    WriteTestFile(TreeOf(thread) + L"\\" + name, Pack(kind, members));
  }
  return infected;
}

TEST(ManyArchives, EachTaskFindsExactlyTheMembersOfItsOwnTree) {
  std::vector<FindingSet> expected;
  for (int thread = 0; thread < kHostThreads; ++thread) expected.push_back(WriteTree(thread));
  StressHost host;
  host.StartOn(Road::Pool, {{"ConcurrentODSFiles", 16}});
  for (uint32_t round = 0; round < Rounds(2, 10); ++round) {
    std::vector<TaskLog> logs(kHostThreads);
    {
      std::vector<std::jthread> threads;
      for (int thread = 0; thread < kHostThreads; ++thread) {
        threads.emplace_back([&, thread] {
          logs[thread] = host.Scan({TreeOf(thread), VQSM_ACTION_NONE, /*archives=*/true});
        });
      }
    }
    for (int thread = 0; thread < kHostThreads; ++thread) {
      SCOPED_TRACE(thread);
      EXPECT_TRUE(EndedOnce(logs[thread]));
      const std::vector<std::string> found = Findings(logs[thread]);
      EXPECT_EQ(FindingSet(found.begin(), found.end()), expected[thread]);
      EXPECT_EQ(found.size(), expected[thread].size());
      EXPECT_EQ(logs[thread].Totals().failures, 0U);
      EXPECT_EQ(logs[thread].EventNames().size(), static_cast<size_t>(kArchives));
    }
    host.ForgetCalls();
  }
}

}  // namespace
}  // namespace vqsm::test
