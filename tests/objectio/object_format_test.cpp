#include "objectio/object_format.h"

#include "objectio/object_access_fixture.h"

namespace vqsm::test {
namespace {

using namespace std::string_view_literals;
using ObjectFormats = ObjectAccessTest;

TEST_F(ObjectFormats, AreToldByTheirFirstBytes) {
  using enum ObjectFormat;
  const std::pair<std::string_view, ObjectFormat> cases[] = {
      {"From ", Unknown},
      {"From x", MailStore},
      {"from x", Other},
      {">From ", MailStore},
      {"\xD0\xCF\x11\xE0..", CompoundFile},
      {"\xCF\xAD\x12\xFE..", MailStore},
      {"....\xC5\xFD\x74\x6F", MailStore},
      {"........\x66\xE3\xD1\x11", MailStore},
      {"............\x9A\x4E\x00\xC0"sv, MailStore},
      {"............\x9A\x4E\x00\xC1"sv, Other},
      {"!BDN..", MailStore},
      {"JMF6\x03\x00\x01"sv, MailStore},
      {"JMF6\x02\x00\x01\x00"sv, Other},
  };
  std::wstring name(300, L'n');
  name[200] = L'\\';
  for (const auto& [head, format] : cases) {
    EXPECT_EQ(SniffObjectFormat(0, MakeFile(name, head).c_str()), format) << head;
  }
  EXPECT_EQ(SniffObjectFormat(0, (TestFolder() + L"\\missing").c_str()), Unknown);
  EXPECT_EQ(Open(MakeFile(L"a", "")), 1U) << "a handle was left open";
}

TEST_F(ObjectFormats, LeaveACallersHandleAtTheStart) {
  const FileHandleId handle = Open(MakeFile(L"a", "From me"));
  Read(handle, 3);
  EXPECT_EQ(SniffObjectFormat(handle, nullptr), ObjectFormat::MailStore);
  EXPECT_EQ(Read(handle, 4), "From");
}

}  // namespace
}  // namespace vqsm::test
