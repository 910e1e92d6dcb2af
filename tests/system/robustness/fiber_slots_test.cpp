// A host that has taken every fiber-local slot of the process before it loads the library, as
// hosts that load many DLLs of another compiler's run time can on older systems.
#include <atomic>

#include "support/archives.h"
#include "system/robustness/stress_host.h"

namespace vqsm::test {
namespace {

std::atomic<int> g_slotRequests = 0;

DWORD WINAPI CountSlotRequest(PFLS_CALLBACK_FUNCTION callback) {
  ++g_slotRequests;
  return RealFunction<decltype(FlsAlloc)>(L"kernel32", "FlsAlloc")(callback);
}

class EveryFiberSlotTaken {
 public:
  EveryFiberSlotTaken() {
    for (DWORD slot; (slot = FlsAlloc(nullptr)) != FLS_OUT_OF_INDEXES;) slots_.push_back(slot);
  }
  ~EveryFiberSlotTaken() {
    for (const DWORD slot : slots_) FlsFree(slot);
  }
  EveryFiberSlotTaken(const EveryFiberSlotTaken&) = delete;
  EveryFiberSlotTaken& operator=(const EveryFiberSlotTaken&) = delete;

 private:
  std::vector<DWORD> slots_;
};

/// The library and the file-access library each ask once, and then do without.
TEST(FiberSlots, WhenNoneIsLeftScansAreWholeAndNoAllocationAsksForOne) {
  ArchiveMembers members;
  for (int member = 0; member < 100; ++member) {
    members.emplace_back("m" + std::to_string(member),
                         std::string(300, 'a' + member % 26) + (member == 7 ? kInfected : ""));
  }
  WriteFiles({{L"box.zip", Pack(ArchiveKind::Zip, members)}});

  const EveryFiberSlotTaken taken;
  StressHost host;
  host.StartOn(Road::Pool);
  const std::vector<HeldLibrary> partners = HoldPartners();
  const ImportPatch library(host.Module(), "FlsAlloc", &CountSlotRequest);
  const ImportPatch fileAccess(GetModuleHandleW(L"xio4av.dll"), "FlsAlloc", &CountSlotRequest);
  for (int scan = 0; scan < 3; ++scan) {
    const TaskLog log = host.Scan({TestHost::Files(), VQSM_ACTION_NONE, /*archives=*/true});
    EXPECT_TRUE(EndedOnce(log));
    EXPECT_THAT(Findings(log), testing::ElementsAre(R"(box.zip\m7: 200)"));
  }
  EXPECT_LE(g_slotRequests, 1);  // The file-access library's first allocation may come this late.
}

}  // namespace
}  // namespace vqsm::test
