#include <cstring>
#include <future>
#include <string_view>

#include "host/settings/settings.h"
#include "scanner/model/batch_latch.h"
#include "scanner/model/callback_ids.h"
#include "scanner/model/cancel_node.h"
#include "scanner/model/object_scan_request.h"
#include "scanner/model/task_request.h"
#include "scanner/model/thread_scan_context.h"
#include "support/death.h"
#include "support/test_signal.h"

namespace vqsm::test {
namespace {

using testing::UnorderedElementsAre;

TEST(CallbackIds, ResolveOnlyToWhatTheyWereDrawnForAndAreNotReused) {
  CallbackIdRegistry registry;
  int number = 0;
  double other = 0;
  const uint32_t first = registry.Register(&number);
  const uint32_t second = registry.Register(&other);
  EXPECT_EQ(first, 4U);
  EXPECT_EQ(registry.Find<int>(first), &number);
  EXPECT_EQ(registry.Find<double>(second), &other);
  EXPECT_EQ(registry.Find<double>(first), nullptr);
  EXPECT_EQ(registry.Find<int>(second), nullptr);

  registry.Unregister(first);
  EXPECT_GT(registry.Register(&number), second);
  EXPECT_EQ(registry.Find<int>(first), nullptr);
}

TEST(SharedData, AMappingIsReadWithinItsBoundsAndClosed) {
  constexpr uint32_t kPage = 4096;
  for (const auto& [stated, given] : {std::pair(5U, 5U), {100 * kPage, kPage}}) {
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kPage, nullptr);
    const MappedView own(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    std::memcpy(own.Get(), "hello", 5);
    {
      SharedDataView view({SharedDataRef::Kind::FileMapping, mapping, stated});
      ASSERT_EQ(view.Data().size(), given);
      EXPECT_EQ(std::string_view(view.Data().data(), 5), "hello");
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(mapping, &flags));
  }
  EXPECT_TRUE(SharedDataView({SharedDataRef::Kind{2}, "text", 5}).Data().empty());
  EXPECT_CRITICAL_ERROR(SharedDataView({SharedDataRef::Kind::FileMapping, nullptr, 5}));
}

TEST(ObjectName, IsEmptyAsAnsiAndCutAsUtf8WhenItDoesNotFit) {
  ObjectScanRequest request;
  const auto lengthOf = [&](size_t characters) {
    request.SetObjectName(std::wstring(characters, L'a'));
    return std::strlen(request.narrowName);
  };
  EXPECT_EQ(lengthOf(520), 520U);
  EXPECT_EQ(lengthOf(521), 0U);
  GetSettings().EnableUtf8Alerts = 1;
  EXPECT_EQ(lengthOf(600), 519U);

  request.SetObjectName(L"\u65E5.txt");
  EXPECT_EQ(request.NameForHost(VQSM_SCAN_UTF8).text, "\xE6\x97\xA5.txt");
  EXPECT_EQ(request.NameForHost(0).text, "");
}

TEST(ThreadScanContext, ComesBackAfterAScanInsideAScanAndStaysWithItsThread) {
  const ThreadScanSlots slots;
  ObjectScanRequest outer;
  ObjectScanRequest inner;
  {
    const ThreadScanContext first(nullptr, &outer);
    {
      const ThreadScanContext second(nullptr, &inner);
      EXPECT_EQ(CurrentScanRequest(), &inner);
    }
    EXPECT_EQ(CurrentScanRequest(), &outer);
    EXPECT_EQ(std::async(std::launch::async, CurrentScanRequest).get(), nullptr);
  }
  EXPECT_EQ(CurrentScanRequest(), nullptr);
}

TEST(CancelNode, ACancelWakesEveryPausedThread) {
  CCancelTask node;
  node.paused = true;
  ResetEvent(node.event.Get());
  std::vector<std::future<bool>> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(std::async(std::launch::async, [&] {
      node.WaitWhilePaused();
      return node.cancelled.load();
    }));
  }
  EXPECT_EQ(threads[2].wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  node.Cancel();
  for (auto& thread : threads) EXPECT_TRUE(thread.get());
}

TEST(BatchLatch, ElectsOneSenderOnceEveryFileHasArrivedOrLeft) {
  BatchGroup group(3);
  const Signal ownEvent;
  BatchItemLatch leaver(group, ownEvent.Handle());
  leaver.Release();
  leaver.Release();
  EXPECT_EQ(group.pending, 2);
  EXPECT_TRUE(ownEvent.Wait());
  EXPECT_CRITICAL_ERROR(leaver.ReleaseChecked());

  const auto arrive = [&] {
    BatchItemLatch latch(group, nullptr);
    latch.ReleaseChecked();
    const BatchTurn turn = latch.WaitGroup();
    if (turn == BatchTurn::Send) group.MarkAnswered();
    return turn;
  };
  auto other = std::async(std::launch::async, arrive);
  const std::vector turns{arrive(), other.get()};
  EXPECT_THAT(turns, UnorderedElementsAre(BatchTurn::Send, BatchTurn::Answered));
}

}  // namespace
}  // namespace vqsm::test
