// What a fault leaves behind, seen from outside the process that had it.
#include <windows.h>
// After windows.h, which they need.
#include <dbghelp.h>
#include <wincrypt.h>

#include <bit>
#include <regex>
#include <string>

#include <gmock/gmock.h>

#include "host/util/digest.h"
#include "host/util/handles.h"
#include "support/child_process.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two hexadecimal digits for each of the 32 bytes of a SHA-256.
constexpr size_t kDigestDigits = 64;

std::wstring HostPath() { return TestFolder() + L"\\host\\fault_host.exe"; }
// The dump appears beside the program, which is why Crash() runs a copy inside the test folder.
// The record goes to the base folder instead.
std::wstring DumpPath() { return HostPath() + L".dmp"; }
std::wstring BaseFolder() { return TestFolder() + L"\\base"; }
std::wstring RecordPath() { return BaseFolder() + L"\\crashinfo.txt"; }

uint32_t Crash(const wchar_t* scenario, const wchar_t* ulFlags = L"0x20",
               const std::wstring& baseFolder = BaseFolder()) {
  // Looks for the program and not for its folder, because PlantFile may have put an old dump there
  // before the first run.
  if (!PathExists(HostPath())) {
    CopyIntoFolder(TestBinaryPath(L"fault_host.exe"), TestFolder() + L"\\host");
  }
  return RunProgram(HostPath(), {scenario, ulFlags, baseFolder}, TestFolder()).exitCode;
}

/// By the system's implementation, not ours.
std::string SystemSha256(const std::string& text) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  BYTE digest[32] = {};
  DWORD size = sizeof(digest);
  // CRYPT_VERIFYCONTEXT does without a stored key container, so the test needs none on the
  // machine.
  CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
  CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash);
  CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), text.size(), 0);
  CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0);
  // The hash belongs to the provider and has to go before it.
  CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  return FormatHex(digest);
}

// Returns the text up to the next quotation mark. The key must be in the record: for a missing
// one, npos plus the length wraps round to a small offset.
std::string Field(const std::string& key) {
  const std::string record = ReadTestFile(RecordPath());
  const std::string opening = '"' + key + "\": \"";
  const size_t start = record.find(opening) + opening.size();
  return record.substr(start, record.find('"', start) - start);
}

template <typename Record>
Record ReadAt(const std::string& bytes, size_t offset) {
  // Copies the bytes because a record in the file may be unaligned. If the data is too short, the
  // rest stays zero, so a missing stream yields an exception code of 0 and fails the comparison.
  Record record{};
  bytes.copy(reinterpret_cast<char*>(&record), sizeof(record), offset);
  return record;
}

std::string DumpStream(const std::wstring& path, ULONG type) {
  const std::string dump = ReadTestFile(path);
  const auto header = ReadAt<MINIDUMP_HEADER>(dump, 0);
  EXPECT_EQ(ULONG64{header.Flags}, 0x125u);  // A copy: the field is not aligned.
  for (size_t i = 0; i < header.NumberOfStreams; ++i) {
    const auto entry = ReadAt<MINIDUMP_DIRECTORY>(
        dump, header.StreamDirectoryRva + i * sizeof(MINIDUMP_DIRECTORY));
    // Rva is an offset from the start of the file, so it can index the dump's bytes directly.
    if (entry.StreamType == type) return dump.substr(entry.Location.Rva, entry.Location.DataSize);
  }
  return {};
}

/// Creates the file with a text of its own, dated `seconds` from now.
void PlantFile(const std::wstring& path, int64_t seconds) {
  WriteTestFile(path, "earlier");
  FILETIME time{};
  GetSystemTimeAsFileTime(&time);
  // Ten million units of 100 ns make a second, so -11 moves the time back by 110,000,000 units.
  time = std::bit_cast<FILETIME>(std::bit_cast<int64_t>(time) + seconds * 10'000'000);
  const HandleHolder file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0));
  // Creation time is set as well, since the later of creation and last write decides a file's age.
  ASSERT_TRUE(SetFileTime(file.Get(), &time, &time, &time));
}

struct Scenario {
  const wchar_t* argument;
  const char* name;
  DWORD code;
};

// PrintToStringParamName builds the test's name from this, so each name must be unique and consist
// of letters, digits and underscores.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class EveryFault : public ::testing::TestWithParam<Scenario> {};

TEST_P(EveryFault, LeavesADumpAndAVerifiableRecordAndExitsWithTwo) {
  ASSERT_EQ(Crash(GetParam().argument), 2u);

  const auto exception =
      ReadAt<MINIDUMP_EXCEPTION_STREAM>(DumpStream(DumpPath(), ExceptionStream), 0);
  // The code is checked twice, here in the dump and below in the record, as the two are separate
  // files.
  EXPECT_EQ(exception.ExceptionRecord.ExceptionCode, GetParam().code);
  const std::string record = ReadTestFile(RecordPath());
  // The first 64 characters are the digest of everything after them, so any later change to the
  // record shows.
  EXPECT_EQ(record.substr(0, kDigestDigits), SystemSha256(record.substr(kDigestDigits)));
  // With base 16, stoul accepts the leading 0x.
  EXPECT_EQ(std::stoul(Field("ecode"), nullptr, 16), GetParam().code);
}

// Several scenarios share a code because the place of the fault is what varies: a stack overflow
// has to give 0xC00000FD on a plain thread and in a pool item alike.
INSTANTIATE_TEST_SUITE_P(
    FatalFault, EveryFault,
    ::testing::Values(Scenario{L"trap", "CallingThread", 0xC000001D},
                      Scenario{L"pool", "PoolItem", 0xC000001D},
                      Scenario{L"check", "CriticalCheck", 0xC0000001},
                      Scenario{L"throw", "CppException", 0xE06D7363},
                      Scenario{L"overflow", "StackOverflow", 0xC00000FD},
                      Scenario{L"deep", "RealOverflow", 0xC00000FD},
                      Scenario{L"deep-pool", "OverflowInPoolItem", 0xC00000FD},
                      Scenario{L"deep-thread", "OverflowOnPlainThread", 0xC00000FD},
                      Scenario{L"deep-contained", "OverflowIsNotContained", 0xC00000FD},
                      Scenario{L"wild-frame", "CorruptStack", 0xC000001D}),
    ::testing::PrintToStringParamName());

TEST(FatalFault, RecordHasItsExactLayout) {
  ASSERT_EQ(Crash(L"trap"), 2u);
  // The hash field is 07 followed by 40 zeros. \1 demands that dlltime equals apptime, as both
  // names point to the test program here. Addresses in the backstack have capital digits, the
  // other numbers small ones.
  const std::regex layout(
      R"re([0-9a-f]{64}\[\{"hash": "070{40}" \},\{"time": "\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d", )re"
      R"re("procup": "0x[0-9a-f]+", "avver": "0x0", "avmode": "0x1", "ecode": "0xc000001d", )re"
      R"re("eaddr": "0x[0-9a-f]+", "appname": "fault_host\.exe", "dllname": "[^"]*fault_host[^"]*", )re"
      R"re("apptime": "(0x[0-9a-f]+)", "dlltime": "\1", "appver": "4\.3\.2\.1", )re"
      R"re("osver": "0x[0-9a-f]+", "backstack": "0x[0-9A-F]{8} 0x[0-9A-F]{8} 0001:[0-9A-F]{8} )re"
      R"re([^"]*fault_host\.exe \([^"]*\) Excinfo: 0x[0-9A-F]{8}, 0xC000001D, 0x0 regs: )re"
      R"re(edi=0x\w+ esi=0x\w+ ebx=0x\w+ edx=0x\w+ ecx=0x\w+ eax=0x\w+", "dllver": "4\.3\.2\.1" \}\])re");
  const std::string record = ReadTestFile(RecordPath());
  // regex_match needs the whole text to fit, so nothing may stand before the digest or after the
  // closing bracket.
  EXPECT_TRUE(std::regex_match(record, layout)) << record;

  const std::string comment = DumpStream(DumpPath(), CommentStreamA);
  ASSERT_THAT(comment, StartsWith("module=VQSM v. 13.60.56.218 release mdf=0x125 host="));
  // The first zero byte is also the last byte: the stream includes its terminator and nothing
  // after it.
  EXPECT_EQ(comment.find('\0'), comment.size() - 1);
}

TEST(FatalFault, RecordNamesTheRaisingModuleAndFourParameters) {
  ASSERT_EQ(Crash(L"raise"), 2u);
  // RaiseException raises from inside a system library, so the record names that module and not
  // the program.
  EXPECT_THAT(Field("dllname"), HasSubstr("kernel"));
  EXPECT_THAT(Field("backstack"),
              HasSubstr("0xE0001234, 0x0 0x000000A1 0x000000B2 0x000000C3 0x000000D4 regs:"));
}

TEST(FatalFault, AddressInNoModuleGivesNoNameAndNoFrames) {
  ASSERT_EQ(Crash(L"no-module"), 2u);
  EXPECT_EQ(Field("dllname"), "");
  // With no frames to list, the text starts with the space that otherwise separates them from the
  // rest.
  EXPECT_THAT(Field("backstack"), StartsWith(" Excinfo: "));
}

TEST(FatalFault, RecordNeedsItsFlag) {
  // Every bit except 0x20. The dump and the exit code do not depend on that flag; only the record
  // does.
  EXPECT_EQ(Crash(L"trap", L"0xFFFFFFDF"), 2u);
  EXPECT_TRUE(PathExists(DumpPath()));
  EXPECT_FALSE(PathExists(RecordPath()));
}

TEST(FatalFault, RecordNeedsABaseFolder) {
  EXPECT_EQ(Crash(L"trap", L"0x20", {}), 2u);
  // With an empty base folder, a record written to a relative path could turn up in the folder
  // handed to RunProgram.
  EXPECT_FALSE(PathExists(TestFolder() + L"\\crashinfo.txt"));
}

TEST(FatalFault, OlderFilesAreReplaced) {
  // Eleven seconds is just past the ten for which an existing file is kept.
  PlantFile(DumpPath(), -11);
  PlantFile(RecordPath(), -11);
  EXPECT_EQ(Crash(L"trap"), 2u);
  EXPECT_THAT(ReadTestFile(DumpPath()), StartsWith("MDMP"));
  EXPECT_EQ(Field("ecode"), "0xc000001d");
}

}  // namespace
}  // namespace vqsm::test
