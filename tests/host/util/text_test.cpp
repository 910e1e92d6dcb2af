#include "host/util/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/util/clock.h"

namespace vqsm {
namespace {

using testing::ElementsAre;

TEST(Text, Utf8RoundTripsAndRefusesInvalidInput) {
  const std::wstring wide = L"a\u00e4\u20ac\U0001F600";
  const std::string utf8 = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(WideStringToUtf8(wide), utf8);
  EXPECT_EQ(WideCStrToUtf8(nullptr), "");
  std::wstring out;
  EXPECT_TRUE(Utf8ToWide(utf8, out));
  EXPECT_EQ(out, wide);
  EXPECT_FALSE(Utf8ToWide("a\xC3(", out));
  EXPECT_EQ(out, L"");
}

TEST(Text, EmptyInputKeepsOrClearsTheOutput) {
  std::string narrow = "kept";
  EXPECT_TRUE(WideToUtf8(L"", narrow));
  EXPECT_EQ(narrow, "kept");
  EXPECT_TRUE(WideToAnsiNoBestFit(L"", narrow, false));
  EXPECT_EQ(narrow, "");
  std::wstring wide = L"kept";
  AssignWideFromAnsi(wide, "");
  EXPECT_EQ(wide, L"kept");
  EXPECT_TRUE(Utf8ToWide("", wide));
  EXPECT_EQ(wide, L"");
}

TEST(Text, NoBestFitRefusesALookAlike) {
  std::string out = "old";
  EXPECT_FALSE(WideToAnsiNoBestFit(L"a\uFF3Cb", out, false));  // A full-width backslash.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(WideToAnsiNoBestFit(L"a\uFF3Cb", out, true));
  EXPECT_EQ(out, "a?b");
}

TEST(Text, ShortBuffersStayTerminated) {
  char narrow[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(WideToAnsiBuffer(L"abcd", narrow), DWORD{ERROR_INSUFFICIENT_BUFFER});
  EXPECT_EQ(narrow[3], '\0');
  EXPECT_EQ(WideToAnsiBuffer(L"abc", narrow), 0u);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(WideToAnsiBuffer(nullptr, narrow), 0u);
  EXPECT_STREQ(narrow, "");
  wchar_t wide[2] = {L'x', L'x'};
  EXPECT_EQ(AnsiToWideBuffer(wide, "ab"), DWORD{ERROR_INSUFFICIENT_BUFFER});
  EXPECT_EQ(wide[1], L'\0');
}

TEST(Text, BoundedCopiesAreAllOrNothing) {
  wchar_t wide[5] = {};
  CopyWideBounded(wide, L"abcd");
  CopyWideBounded(wide, L"12345");
  EXPECT_STREQ(wide, L"abcd");
  char narrow[255] = "ab";
  AppendAnsiBounded255(narrow, std::string(253, 'x'));
  EXPECT_STREQ(narrow, "ab");
  AppendAnsiBounded255(narrow, std::string(252, 'x'));
  EXPECT_EQ(narrow, "ab" + std::string(252, 'x'));
}

TEST(Text, MapsAndIgnoresCase) {
  std::wstring text = L"a\u00e4Z";
  EXPECT_TRUE(UpperCaseWide(text, text));
  EXPECT_EQ(text, L"A\u00c4Z");
  EXPECT_TRUE(LowerCaseWide(text, text));
  EXPECT_EQ(text, L"a\u00e4z");
  EXPECT_FALSE(StringsDifferNoCaseA("Abc", "aBC"));
  EXPECT_TRUE(StringsDifferNoCaseA("abc", "abd"));
  EXPECT_FALSE(StringsDifferNoCaseW(L"ABx", L"aby", 2));
  EXPECT_TRUE(StringsDifferNoCaseW(L"ABx", L"aby", 3));
  EXPECT_FALSE(StringsDifferNoCaseW(L"a\u00e4b", L"A\u00c4B", 3));
  EXPECT_TRUE(StringsDifferNoCaseW(L"a\u00e4b", L"A\u00c4C", 3));
  EXPECT_FALSE(StartsWithNoCase(L"ab", L"abc"));
}

TEST(Text, SplitsAndCountsDelimiters) {
  const struct {
    const wchar_t* text;
    const wchar_t* delimiter;
    bool keepEmpty;
    size_t count;
    std::vector<std::wstring> pieces;
  } cases[] = {
      {L"a;b;;c", L";", false, 3, {L"a", L"b", L"c"}},
      {L"a;b;;c", L";", true, 3, {L"a", L"b", L"", L"c"}},
      {L"a;", L";", true, 1, {L"a", L""}},
      {L"abc", L";", true, 0, {}},
      {L"abc", L"", true, 0, {}},
      {L"a---b", L"--", false, 1, {L"a", L"-b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> pieces;
    EXPECT_EQ(SplitWideString(c.text, c.delimiter, pieces, c.keepEmpty), c.count) << c.text;
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
  std::vector<std::string> narrow = {"first"};
  EXPECT_EQ(SplitString(",a,", ",", narrow), 2u);
  EXPECT_THAT(narrow, ElementsAre("first", "a"));
}

TEST(Text, FormatsAsTheSystemLibraryDoes) {
  EXPECT_EQ(FormatString("%I64d %S", 1LL << 40, L"wide"), "1099511627776 wide");
  EXPECT_EQ(FormatWideString(L"%s %S", L"wide", "narrow"), L"wide narrow");
  EXPECT_EQ(FormatString("%5000d", 1).size(), 5000u);
  EXPECT_EQ(FormatHex32(0x00ABC), "0xabc");
  EXPECT_EQ(FormatIsoUtcTime({2001, 2, 6, 3, 4, 5, 6, 999}), "2001-02-03T04:05:06Z");
}

}  // namespace
}  // namespace vqsm
