// No host can supply action rules, so what follows from them is shown here.

#include "scanner/pipeline/action_tables.h"
#include "scanner/pipeline/pipeline_fixture.h"

namespace vqsm::test {
namespace {

constexpr uint32_t kAny = kAnyValue;
constexpr char kText[] = "plain text";
constexpr char kMailStore[] = "From somebody";

TEST(ActionRules, TheFewestWildcardsWinAndThenTheEarlierRule) {
  const ActionRule rules[] = {{0, 0, {kAny, kAny, 9}},
                              {0, 0, {kAny, 2, 1}},
                              {0, 0, {1, 2, kAny}},
                              {0, 0, {3, 2, 1}},
                              {0, 0, {1, 2, 9}}};
  const struct {
    ActionKeys probe;
    std::optional<size_t> best;
  } cases[] = {{{1, 2, 1}, 1},    {{3, 2, 1}, 3},          {{1, 2, 9}, 4},           {{5, 5, 9}, 0},
               {{kAny, 2, 9}, 4}, {{kAny, kAny, kAny}, 0}, {{5, 2, 7}, std::nullopt}};
  for (const auto& [probe, best] : cases) {
    EXPECT_EQ(FindBestActionRule(rules, probe), best) << testing::PrintToString(probe);
  }
  EXPECT_EQ(FindBestActionRule({}, {kAny, kAny, kAny}), std::nullopt);
}

class ActionDecision : public PipelineTest {
 protected:
  void SetRules(const ActionRule& runningPrograms, const ActionRule& otherObjects) {
    manager_.SetActionTables({{{runningPrograms}, 1}, {{otherObjects}, 1}});
  }

  /// The primary and the secondary action.
  std::pair<int, int> Decide(std::string_view content) {
    Detect(content);
    return {static_cast<int>(manager_.DecidePrimaryAction(object_)),
            static_cast<int>(manager_.DecideSecondaryAction(object_))};
  }
};

TEST_F(ActionDecision, FollowsTheTableOfThePassAndElseTheTask) {
  task_.action = ActionCode::Clean;
  manager_.SetActionTables(BuiltInActionRules());
  EXPECT_EQ(Decide(kText), std::pair(2, 0));

  SetRules({kAny, 6, {1, 2, kAny}}, {6, 8, {kAny, kAny, 2}});
  EXPECT_EQ(Decide(kText), std::pair(2, 0));
  EXPECT_EQ(Decide(kMailStore), std::pair(6, 0));
  EXPECT_EQ(Decide("tiny"), std::pair(0, 0)) << "counts as unreadable";

  task_.EnterFolderListPass();
  EXPECT_EQ(Decide(kMailStore), std::pair(2, 6));
  EXPECT_EQ(request_.originKey, 1);
  task_.quarantinesSecond = true;
  EXPECT_EQ(Decide(kText), std::pair(2, 4));
  task_.type = TaskType::Hips;
  EXPECT_EQ(Decide(kText), std::pair(0, 0));
}

TEST_F(ActionDecision, TheSecondaryActionFollowsOnlyAFailedCleaningThatNothingProtects) {
  SetRules({}, {2, 4, {kAny, kAny, kAny}});
  const struct {
    ActionResult cleaning;
    bool allowed;
    bool vetoed;
    bool copyPossible;
    bool cleanedByCopy;
    uint32_t code;
  } cases[] = {{ActionResult::Succeeded, true, false, true, false, 201},
               {ActionResult::Failed, false, false, true, false, 205},
               {ActionResult::Failed, true, true, true, false, 205},
               {ActionResult::Failed, true, false, false, false, 205},
               {ActionResult::Failed, true, false, true, true, 205},
               {ActionResult::Failed, true, false, true, false, 202}};
  for (const auto& state : cases) {
    Detect(kText);
    request_.actionResult = state.cleaning;
    request_.secondaryAllowed = state.allowed;
    request_.secondaryVetoed = state.vetoed;
    request_.copyPossible = state.copyPossible;
    request_.cleanedByCopy = state.cleanedByCopy;
    manager_.ProcessObjectActions(object_);
    EXPECT_EQ(request_.report.details.resultCode, state.code) << &state - cases;
    EXPECT_EQ(PathExists(path_), state.code != 202) << &state - cases;
  }
}

}  // namespace
}  // namespace vqsm::test
