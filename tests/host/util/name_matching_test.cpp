#include "host/util/name_matching.h"

#include <gtest/gtest.h>

#include <string>

#include "host/util/text.h"

namespace vqsm {
namespace {

TEST(NameMatching, FindsTheExtension) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {LR"(C:\dir\file.txt)", L"txt"}, {LR"(C:\dir.d\file)", L"."}, {L"file.", L"."},
      {LR"(C:\dir\file.)", L""},       {L"file.tar.gz", L"gz"},     {L"", L"."},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(FindExtensionW(name), extension) << name;
}

TEST(NameMatching, ListsMatchWholeExtensions) {
  const struct {
    const char* extension;
    const char* list;
    bool matches;
  } cases[] = {
      {"exe", "COM  EXE DLL", true}, {"EX", "EXE", false},  {"EXE", "EX", false},
      {"EX", "EX??", true},          {"E", "E?E", false},   {"EXE", "E?", false},
      {"EX", "EX*", true},           {"DOCX", "D*Z", true}, {"", "*", true},
      {".", "EXE .", true},          {"EXE", "", false},    {"", " A ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.extension) + " in " + c.list);
    EXPECT_EQ(MatchExtensionListA(c.extension, c.list), c.matches);
    EXPECT_EQ(MatchExtensionListW(AnsiToWide(c.extension), AnsiToWide(c.list)), c.matches);
  }
}

TEST(NameMatching, DecidesWhatIsScanned) {
  EXPECT_FALSE(PassesExtensionSkipListA(R"(C:\dir\file.exe)", "EXE"));
  EXPECT_TRUE(PassesExtensionSkipListA("file.exe", "EXE"));
  EXPECT_FALSE(PassesExtensionSkipListA("file.exe", "."));
  EXPECT_FALSE(PassesExtensionSkipListW(L"file.exe", L"EXE"));
  EXPECT_TRUE(PassesExtensionSkipListW(L"file.exe ", L"*"));

  EXPECT_TRUE(PassesExtensionFilter(LR"(C:\a\b.)", L"", true, L"*", false));
  EXPECT_FALSE(PassesExtensionFilter(L"a.exe", L"EXE", true, L"EXE", true));
  EXPECT_TRUE(PassesExtensionFilter(L"a.exe", L"EXE", false, L"EXE", false));
  EXPECT_FALSE(PassesExtensionFilter(L"a.txt", L"EXE", false, L"", false));
  EXPECT_TRUE(PassesExtensionFilter(L"a.txt", L"EXE", false, L"", true));
}

TEST(NameMatching, WildcardsTellWhyTheyFail) {
  using enum WildcardResult;
  const struct {
    const wchar_t* pattern;
    const wchar_t* text;
    WildcardResult result;
  } cases[] = {
      {L"*.EXE", LR"(C:\A.EXE)", Matched}, {L"*.EXE", L"A.EXE.EXE", Matched},
      {L"*.EXE", L"A.EXEC", TextEnded},    {L"*", L"", Matched},
      {L"A**", L"A", TextEnded},           {L"A?", L"A", TextEnded},
      {L"*??", L"A", TextEnded},           {L"*?", L"A", Matched},
      {L"*AB*[C-D]", L"AABXABD", Matched}, {L"ABC", L"ABCD", TextLeftOver},
      {L"[A-C]X", L"BX", Matched},         {L"[C-A]X", L"BX", Matched},
      {L"[!A-C]X", L"BX", ClassMismatch},  {L"[^A-C]X", L"DX", Matched},
      {L"[AC]", L"B", ClassMismatch},      {LR"([A\]]X)", L"AX", Matched},
      {LR"([\]])", L"]", Matched},         {L"[]", L"A", BadPattern},
      {L"[A", L"A", BadPattern},           {L"[A-]", L"A", BadPattern},
      {L"*[A", L"BB", BadPattern},         {LR"(*?\)", L"A", BadPattern},
      {LR"(\*)", L"*", Matched},           {LR"(\*)", L"A", LiteralMismatch},
      {L"a", L"A", LiteralMismatch},       {L"", L"", Matched},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchWildcardW(c.pattern, c.text), c.result) << c.pattern;
}

TEST(NameMatching, ManyStarsNeitherHangNorExhaustTheStack) {
  std::wstring pattern;
  for (int i = 0; i < 200'000; ++i) pattern += L"*A";
  const std::wstring text(400'000, L'A');
  EXPECT_EQ(MatchWildcardW(pattern, text), WildcardResult::Matched);
  EXPECT_EQ(MatchWildcardW(pattern + L"*B", text), WildcardResult::TextEnded);
}

}  // namespace
}  // namespace vqsm
