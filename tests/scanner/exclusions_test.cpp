#include "scanner/exclusions.h"

namespace vqsm::test {
namespace {

TEST(Exclusions, MatchAWholePathItsBeginningItsLastNameOrAPattern) {
  const struct {
    const wchar_t* matchText;
    const wchar_t* prefixText;
    bool wildcard;
    const wchar_t* path;
    bool excluded;
  } cases[] = {
      {L"PAGEFILE.SYS", L"?", false, L"C:\\pagefile.sys", true},
      {L"PAGEFILE.SYS", L"?", false, L"pagefile.sys", true},
      {L"PAGEFILE.SYS", L"?", false, L"C:\\mypagefile.sys", false},
      {L"PAGEFILE.SYS", L"?", false, L"C:\\pagefile.sys\\a", false},
      {L"C:\\A\\B", L"?", false, L"c:\\a\\b", true},
      {L"?", L"C:\\Temp", false, L"C:\\TEMPorary\\b.exe", true},
      {L"?", L"C:\\Temp", false, L"C:\\Te", false},
      {L"?", L"", false, L"D:\\anything", true},
      {L"C:*.LOG", L"", true, L"c:\\a.log", true},
      {L"C:*.LOG", L"", true, L"c:\\a.exe", false},
  };
  for (const auto& each : cases) {
    ExclusionList list;
    EXPECT_FALSE(IsPathExcluded(each.path, list));
    CExcludeObject* entry = list.Append(std::make_unique<CExcludeObject>());
    entry->matchText = each.matchText;
    entry->prefixText = each.prefixText;
    entry->wildcard = each.wildcard;
    EXPECT_EQ(IsPathExcluded(each.path, list), each.excluded) << &each - cases;
  }
}

}  // namespace
}  // namespace vqsm::test
