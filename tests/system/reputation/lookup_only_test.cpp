// A task that only looks its files up behaves alike on every road that a folder's files take.
#include "system/reputation/reputation_host.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class LookupOnly : public ReputationTest {
 protected:
  size_t BatchQueries() const {
    return std::ranges::count_if(
        service_.Queries(), [](const std::string& line) { return line.starts_with("batch "); });
  }
};

struct Road {
  const wchar_t* name;  ///< Also the name of its folder.
  uint32_t disableConcurrentScan;
  uint32_t batchPoolSize;
};
constexpr Road kRoads[] = {{L"inline", 1, 0}, {L"pool", 0, 0}, {L"batches", 0, 1}};

TEST_F(LookupOnly, RunsNoEngineInlineOnThePoolOrInBatches) {
  service_.SetReply("*", kDoubtful);  // Settles nothing, so that an ordinary scan asks the engine.
  Start();

  for (const Road& road : kRoads) {
    const std::string name = ToUtf8(road.name);
    SCOPED_TRACE(name);
    host.Set("DisableConcurrentScan", road.disableConcurrentScan);
    host.Set("ScanBatchDispatchPoolSize", road.batchPoolSize);
    // Contents of its own: answers stored by an earlier road would spare a batch its query.
    const std::wstring folder = road.name + std::wstring(L"\\");
    Texts contents;
    for (const char* content : {"a virus", "other", "plain"}) {
      contents.push_back(content + (" on " + name));
      Put(folder + std::to_wstring(contents.size()) + L".exe", contents.back());
    }

    const size_t batchesBefore = BatchQueries();
    const Outcome lookup =
        Scan({.target = TestHost::Files(folder), .flags = VQSM_SCAN_LOOKUP_ONLY});
    EXPECT_THAT(lookup.scanned, IsEmpty());
    EXPECT_THAT(lookup.detections, IsEmpty());
    EXPECT_EQ(lookup.log.events.size(), contents.size());

    const Outcome ordinary = Scan({.target = TestHost::Files(folder)});
    EXPECT_EQ(ordinary.scanned, contents);
    EXPECT_THAT(ordinary.detections, ElementsAre("Test.Virus"));
    EXPECT_EQ(BatchQueries() > batchesBefore, road.batchPoolSize > 0) << "took another road";
  }
}

}  // namespace
}  // namespace vqsm::test
