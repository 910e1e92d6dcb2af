/*
 * Calls EngineHostCallback with numeric codes, as an engine does, and checks the answer and what
 * reaches the fixture's host, task, request and plugin. The id passed last leads to the registered
 * context. The end covers the kill messages, both through the callback and through their parser.
 */
#include "engines/engine_callback.h"

#include <atomic>
#include <thread>

#include "engines/engine_fixture.h"
#include "support/death.h"

namespace vqsm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct ListeningPlugin : CPluginDllWrap {
  void OnEngineStatus(uint32_t code) override { heard.push_back(std::to_string(code)); }
  void OnPeerEngineMessage(uint32_t value, const char* text, uint32_t) override {
    // Spells out a null text, so that it differs from an empty one.
    heard.push_back(std::to_string(value) + (text ? text : " null"));
  }
  std::vector<std::string> heard;
};

class EngineCallback : public EngineTest {
 protected:
  EngineCallback() { context_.plugin = &plugin_; }

  uint32_t Call(uint16_t code, uint32_t a = 0, uint32_t b = 0, const char* text = nullptr) {
    return EngineHostCallback(code, a, b, text, registered_.Id());
  }

  ListeningPlugin plugin_;
  // The registry holds the address of the context, so fields that a test changes later still take
  // effect.
  RegisteredContext registered_{host_, context_};
};

TEST_F(EngineCallback, AnswersWithoutAContext) {
  int file = 0;
  const uint32_t fileId = host_.ids.Register(&file);
  const auto answers = [](uint32_t id) {
    std::string digits;
    for (uint16_t code = 0; code <= 11; ++code) {
      digits += std::to_string(EngineHostCallback(code, 18, 0, nullptr, id));
    }
    return digits;
  };
  // The digit at a position answers the code of that number. The strings differ only at code 3,
  // which gets 1 for the ids 0 and 3 but 0 for an id of something else or of nothing.
  EXPECT_EQ(answers(0), "101110011011");
  EXPECT_EQ(answers(3), "101110011011");
  EXPECT_EQ(answers(fileId), "101010011011");
  EXPECT_EQ(answers(0xFFFFFFFF), "101010011011");
  EXPECT_THAT(host_.stops, IsEmpty());
}

TEST_F(EngineCallback, ADetectionPassesTheReputationCheckFirst) {
  host_.check = DetectionCheck::Failed;
  EXPECT_EQ(Call(1), 0U);
  host_.check = DetectionCheck::Drop;
  EXPECT_EQ(Call(1), 1U);
  EXPECT_FALSE(task_.HasReports());

  // The check still says Drop, so a report that arrives proves that the check was passed over.
  context_.skipsReputationCheck = true;
  EXPECT_EQ(Call(1, 0x10000, 1), 1U);
  EXPECT_TRUE(task_.IsItemActionable());
  EXPECT_EQ(task_.BackReport().flags, 1U);
  EXPECT_EQ(Call(1, 2, 0, "cleaned"), 1U);
  EXPECT_FALSE(task_.IsItemActionable());
}

TEST_F(EngineCallback, StatusesStopTheObjectUnlessHarmless) {
  // 0x10011 counts as 17, as its upper 16 bits are ignored.
  for (const uint32_t status : {15, 17, 19, 0x10011}) EXPECT_EQ(Call(3, status), 1U);
  EXPECT_THAT(host_.stops, IsEmpty());
  for (const uint32_t status : {18, 20, 1}) EXPECT_EQ(Call(3, status, 403), 1U);
  // Once the context is finished, even 18, which stopped the object above, adds no stop.
  context_.finished = true;
  Call(3, 18);
  EXPECT_THAT(host_.stops, ElementsAre(true, false, false));
  EXPECT_THAT(plugin_.heard, ElementsAre("403"));
}

TEST_F(EngineCallback, OtherCodesReachTheTaskTheRequestAndThePeer) {
  request_.SetObjectName(L"object");
  EXPECT_EQ(Call(6, 0x12345, 7, "text"), 1U);
  EXPECT_THAT(task_.heard, ElementsAre("12345 7 text|object"));
  EXPECT_EQ(Call(5, 0, 0, "not a validation"), 0U);
  EXPECT_EQ(Call(9), 1U);
  EXPECT_TRUE(request_.engineWithdrew);

  host_.peerId = 10040;
  host_.peer = &plugin_;
  EXPECT_EQ(Call(10, 10041, 4), 1U);
  // The upper half is dropped, which leaves 10040, the peer. The call for 10041 finds no plugin,
  // yet is answered with 1.
  EXPECT_EQ(Call(10, 0x10000 + 10040, 5), 1U);
  EXPECT_THAT(plugin_.heard, ElementsAre("5 null"));
}

TEST_F(EngineCallback, AnEnginesOwnThreadsTakeTurnsAndNeverOutliveTheContext) {
  std::atomic<size_t> accepted = 0;
  std::vector<std::jthread> threads;
  {
    const RegisteredContext call(host_, context_);
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&accepted, id = call.Id()] {
        // Code 1 is answered with 0 once the id is no longer registered, which ends the loop. The
        // long text makes a call allocate memory.
        while (EngineHostCallback(1, 0, 0, "a name that is long enough for the heap", id)) {
          ++accepted;
        }
      });
    }
    while (accepted < 5000) Sleep(1);
  }
  // Taken before the threads are joined: a call that got through after the context went would
  // raise accepted above this number.
  const size_t queued = task_.GetReportQueue().size();
  threads.clear();
  EXPECT_EQ(queued, accepted);
}

TEST_F(EngineCallback, OnlyAWellFormedKillMessageEndsTheProcess) {
  // Without 0x before the 10 this is no kill message, so the process lives on to the next line.
  EXPECT_EQ(Call(8, 0, 0, "/KillScanThread:id=10,data=0x1"), 1U);
  EXPECT_EXIT_CODE(Call(8, 0, 0, "/KillScanThread:id=0x1,data=0x0"), 0);
}

TEST(KillMessage, Parses) {
  const std::string whole = "/KillScanThread:id=0x1,data=0x2";
  // Case and blanks do not matter, and numbers keep their low 32 bits: 0x123456789a gives
  // 0x3456789A. The cut-off message at the end is skipped without harm to those before it.
  const std::pair<std::string, std::vector<KillEntry>> kCases[] = {
      {"  /killscanthread : ID = 0X10 , DATA = 0XfF", {{0x10, 0xFF}}},
      {whole + "\r\n/KillScanThread:id=0x123456789a,data=0x0 /Kill", {{1, 2}, {0x3456789A, 0}}},
      {"x" + whole, {}},
      {"/KillScanThread:id=0x,data=0x2", {}},
      {"/KillScanThread:id=0x-1,data=0x2", {}},
  };
  for (const auto& [text, expected] : kCases) EXPECT_EQ(ParseKillMessage(text), expected) << text;
  // Even the text that lacks just its last digit must yield no entry.
  for (size_t length = 0; length < whole.size(); ++length) {
    EXPECT_THAT(ParseKillMessage(std::string_view(whole).substr(0, length)), IsEmpty());
  }
}

}  // namespace
}  // namespace vqsm::test
