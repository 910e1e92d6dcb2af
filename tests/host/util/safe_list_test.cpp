#include "host/util/safe_list.h"

#include <string>

#include <gtest/gtest.h>

#include "host/util/program_heap.h"

namespace vqsm::test {
namespace {

struct Letter : CSafeListItem {
  explicit Letter(char letter) : value(letter) {}
  char value;
};

std::string Spell(const auto& list) {
  std::string word;
  for (const Letter& letter : list) word += letter.value;
  return word;
}

TEST(SafeList, KeepsOrderCountAndPeak) {
  Letter a('a'), b('b'), c('c'), stranger('x');
  CSafeList<Letter> list;
  EXPECT_EQ(list.Unlink(&a), nullptr);
  for (Letter* letter : {&a, &b, &c}) list.Append(letter);

  EXPECT_EQ(list.Unlink(&b), &b);
  EXPECT_EQ(list.Unlink(&stranger), nullptr);
  EXPECT_EQ(list.Unlink(nullptr), nullptr);
  EXPECT_EQ(list.Append(nullptr), nullptr);
  EXPECT_EQ(Spell(list), "ac");
  EXPECT_EQ(list.Count(), 2u);

  list.Append(list.Unlink(&a));
  EXPECT_EQ(Spell(list), "ca");
  EXPECT_EQ(list.Peak(), 3u);
}

TEST(SafeList, AnOwningListDeletesItsItems) {
  const int32_t before = ProgramHeap::LiveBlocks();
  {
    OwningList<Letter> list;
    for (const char letter : {'a', 'b', 'c'}) list.Append(std::make_unique<Letter>(letter));
    list.Unlink(list.Find([](const Letter& letter) { return letter.value == 'c'; }));
    EXPECT_EQ(Spell(list), "ab");
  }
  EXPECT_EQ(ProgramHeap::LiveBlocks(), before);
}

}  // namespace
}  // namespace vqsm::test
