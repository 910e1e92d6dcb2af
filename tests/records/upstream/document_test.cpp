#include "records/upstream/document.h"

#include "host/util/long_paths.h"
#include "host/util/text.h"
#include "records/upstream/file_facts.h"
#include "records/upstream/upstream_fixture.h"
#include "scanner/model/scan_totals.h"
#include "support/import_patch.h"
#include "support/stopped_clocks.h"

namespace vqsm::test {
namespace {

using ::testing::HasSubstr;

constexpr uint32_t kDetection = 0x10005;
constexpr uint32_t kTask = 0x10006;
constexpr uint32_t kAc = 0x200ff;
constexpr size_t kDetectionSize = 1292;
constexpr size_t kTaskSize = 1072;
constexpr uint64_t kEveryField = 0x3FF;

class UpstreamDocument : public UpstreamSetUp {
 protected:
  std::vector<std::string> Keys(const std::string& document) const {
    const JsonValue file = client_.JsonArrayGet(client_.JsonParse(document), 1);
    return client_.CollectJsonKeys(client_.JsonToString(file));
  }

  void PutContentKey(const FileRecordRef& record, uint32_t key) const {
    Put(record, 0x1000c, RawRecord(8).Word(0, key).Get());
  }

  /// A content record with this key, whose SHA-1 is all 0x77.
  void StoreKeyedContent(uint32_t key) const {
    const ZnaPropertyOptions options{};
    char data = 0;
    hive_.AccessRecordProperty(nullptr, key, 2, &options, &data, 1, nullptr);
    const FoundContent content = hive_.FindContentByKey(key);
    ASSERT_TRUE(content);
    hive_.StoreFileHashes(content.Record(), HashesOf(0x77, 0));
    content.Record()->Commit();
  }
};

class FirstVersionDocument : public UpstreamDocument {
  bool OpenDatabase() override { return OpenFirstVersion(); }
};

/// A file of 3 GiB, made in 2001, read in 2009 and written in 2004.
HANDLE WINAPI FindHugeFile(const wchar_t* path, WIN32_FIND_DATAW* entry) {
  const auto time = [](uint64_t unixSeconds) {
    return std::bit_cast<FILETIME>((unixSeconds + 11644473600) * 10'000'000);
  };
  HANDLE find = RealFunction<decltype(FindFirstFileW)>(L"kernel32", "FindFirstFileW")(path, entry);
  *entry = {0x21, time(1000000000), time(1234567890), time(1100000000), 1, 0xC0000000};
  return find;
}

TEST_F(UpstreamDocument, KeysOfTheRequestedTextSelectTheFields) {
  const std::pair<const char*, uint64_t> cases[] = {
      {R"({"file_path":0})", 0x8},
      {R"({"file_path2":1,"other":1})", 0x8},
      {R"({"file_info":1})", 0x10},
      {R"({"file_info2":1})", 0x20},
      {R"({"dl_url":1})", 0x4},
      {R"({"det":null})", 0x1},
      {R"({"fot":1})", 0x2},
      {R"({"sha256":1})", 0x80},
      {R"({"sha1":1})", 0x40},
      {R"({"ie_zone":1,"ac":{"det":1}})", 0x300},
      {R"({"DET":1,"dets":1,"de":1,"":1})", 0},
      {R"(["det"])", 0},
      {R"({"det":1)", 0},
      {"", 0},
  };
  const FileRecordRef record = Candidate(L"a.exe");
  for (const auto& [text, mask] : cases) {
    record->SetRequestedFields(text);
    EXPECT_EQ(ComputeUpstreamFieldMask(record), mask) << text;
  }
}

TEST_F(FirstVersionDocument, EveryFieldComesFromItsSourceInItsPlace) {
  const FileRecordRef record = Candidate(L"secret.txt");
  WriteTestFile(PathOf(L"secret.txt:Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
  StoreKeyedContent(42);
  PutContentKey(record, 42);
  Put(record, 0x10203, "https://me:secret@example.test/a.txt?token=1");
  Put(record, 0x10204, R"({"seen":[1,2]})");
  Put(record, kAc, "17");
  RawRecord task(kTaskSize);
  task.Word(0, 4).Sha1(8, Sha1Of(record)).Word(32, 0x80000001).Word(36, 5).Word(40, 6).Word(44, 7);
  Put(record, kTask, task.Wide(48, L"saved \u00e9").Get());
  RawRecord detection(kDetectionSize);
  detection.Word(0, 3).Word(4, 2).Bytes(16, "Eng").Bytes(271, "pre\1Bad,Worse\1post");
  Put(record, kDetection, detection.Bytes(526, "ev").Bytes(781, "dd").Bytes(1036, "dv").Get());
  g_scanTotals.filesScanned = 8;
  g_scanTotals.filesDetected = 9;
  const ImportPatch find("FindFirstFileW", &FindHugeFile);

  const std::string document = BuildUpstreamDocument(record, kEveryField);
  EXPECT_THAT(Field(document, {"file_path"}), testing::EndsWith(">\\<file_name>.txt"));
  EXPECT_EQ(Keys(document).at(0), "file_path");
  EXPECT_EQ(BuildUpstreamDocument(record, kEveryField & ~0x8), Json(R"([
    {"hash": "01a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"fot": {"hash": "7777777777777777777777777777777777777777"},
     "dl_url": "https://example.test/a.txt",
     "wts_info": {"seen": [1, 2]},
     "file_info": "saved \u00e9",
     "file_info2": {"created": "2001-09-09T01:46:40Z", "accessed": "2009-02-13T23:31:30Z",
                    "modified": "2004-11-09T11:33:20Z", "attributes": 33, "drivetype": 3,
                    "size": -1073741824},
     "ie_zone": "[ZoneTransfer]\r\nZoneId=3\r\n",
     "det": {"name": "Bad,Worse", "engine": "Eng", "engine_ver": "ev", "db_timestamp": "dd",
             "db_ver": "dv", "disinfect": "true", "syswide": "true"},
     "ac": 17,
     "submitter": {"version": "0xd3c0038", "task_type": "4",
                   "at_detection": {"file_size": -2147483647, "files_scanned": 6,
                                    "files_detected": 7},
                   "at_upstream": {"files_scanned": 8, "files_detected": 9},
                   "hash_mismatch": 0}}])"));

  const std::pair<uint64_t, std::vector<std::string>> singles[] = {
      {0x1, {"det", "submitter"}},
      {0x2, {"fot", "submitter"}},
      {0x4, {"dl_url", "wts_info", "submitter"}},
      {0x10, {"file_info", "submitter"}},
      {0x20, {"file_info2", "submitter"}},
      {0x100, {"ie_zone", "submitter"}},
      {0x200, {"ac", "submitter"}},
      {0xFFFFFFFF000000C8, {}},
  };
  for (const auto& [mask, keys] : singles) {
    EXPECT_EQ(Keys(BuildUpstreamDocument(record, mask)), keys) << mask;
  }
}

TEST_F(UpstreamDocument, WhatIsMissingOrMalformedIsLeftOut) {
  const FileRecordRef record = Candidate(L"a.exe");
  StoreKeyedContent(42);
  PutContentKey(record, 42);  // The second database version has no such keys.
  Put(record, 0x10204, "{not JSON");
  Put(record, kAc, "[1,");
  Put(record, kDetection, std::string(kDetectionSize - 1, 'x'));
  Put(record, kTask, std::string(kTaskSize + 1, 'x'));
  EXPECT_EQ(BuildUpstreamDocument(record, kEveryField & ~0x20), "");

  Put(record, kAc, "[1]");
  EXPECT_EQ(BuildUpstreamDocument(record, kEveryField & ~0x28),
            Json(R"([{"hash": "01)" + kSha1OfAbc + R"("}, {"ac": [1], "submitter": {
              "version": "0xd3c0038", "at_upstream": {"files_scanned": 0, "files_detected": 0},
              "hash_mismatch": 0}}])"));

  const FileRecordRef withoutDigest = OpenRecord(PathOf(L"b.exe"));
  Put(withoutDigest, kAc, "[1]");
  EXPECT_EQ(BuildUpstreamDocument(withoutDigest, kEveryField), "");
  service_.RefusePrivateData();
  EXPECT_EQ(BuildUpstreamDocument(record, kEveryField), "");
}

TEST_F(UpstreamDocument, DetectionRecordIsInterpreted) {
  struct Case {
    uint32_t flags, action, engineId;
    std::string text, name, disinfect, systemWide;
  };
  const Case cases[] = {
      {0, 2, 10020, "a\1One,Two\1b", "One", "none", "false"},
      {2, 4, 1, "One,Two", "One,Two", "false", "false"},
      {1, 0, 1, "a\1Open end", "Open end", "false", "true"},
      // Another writer may leave a text unterminated.
      {2, 2, 1, std::string(255, 'n') + "version", std::string(255, 'n'), "true", "false"},
  };
  const FileRecordRef record = Candidate(L"a.exe");
  for (const Case& c : cases) {
    RawRecord raw(kDetectionSize);
    Put(record, kDetection,
        raw.Word(0, c.flags).Word(4, c.action).Word(8, c.engineId).Bytes(271, c.text).Get());
    const std::string document = BuildUpstreamDocument(record, 0x1);
    EXPECT_EQ(Field(document, {"det", "name"}), c.name);
    EXPECT_EQ(Field(document, {"det", "disinfect"}), c.disinfect) << c.name;
    EXPECT_EQ(Field(document, {"det", "syswide"}), c.systemWide) << c.name;
  }
}

TEST_F(UpstreamDocument, FileIsDescribedOnlyWhileItIsTheOneThatWasDetected) {
  const FileRecordRef record = Candidate(L"a.dll", Sample(L"sample_unnumbered.dll"));
  WriteTestFile(PathOf(L"a.dll:Zone.Identifier"), "zone");
  const Sha1Digest same = Sha1Of(record);
  const Sha1Digest other = HashesOf(0x55, 0).sha1;
  struct Case {
    const char* what;
    uint64_t mask;
    uint32_t taskType;
    Sha1Digest saved, named;
    uint32_t sizeLimit;
    bool described, mismatch;
  };
  const Case cases[] = {
      {"unchanged", 0x131, 0, same, same, 0, true, false},
      {"changed", 0x131, 0, other, other, 0, false, true},
      {"cannot be hashed", 0x131, 0, same, same, 10, false, true},
      {"no saved digest", 0x131, 0, {}, same, 10, true, false},
      {"web traffic", 0x131, 9, other, other, 0, false, false},
      {"no detection asked for", 0x130, 9, other, same, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GetSettings().MaxULFileSize = c.sizeLimit;
    Put(record, kTask,
        RawRecord(kTaskSize).Word(0, c.taskType).Sha1(8, c.saved).Wide(48, L"saved").Get());
    const std::string document = BuildUpstreamDocument(record, c.mask);
    EXPECT_THAT(document, HasSubstr("\"01" + FormatHex(c.named.bytes) + '"'));
    EXPECT_EQ(Field(document, {"file_info"}), c.described ? "FileVersion: 7 beta; " : "saved");
    EXPECT_EQ(Field(document, {"file_info2"}) != "(none)", c.described);
    EXPECT_EQ(Field(document, {"ie_zone"}), c.described ? "zone" : "(none)");
    EXPECT_EQ(Field(document, {"submitter", "hash_mismatch"}), c.mismatch ? "1" : "0");
  }
}

TEST_F(UpstreamDocument, DownloadUrlIsJoinedFromTheBlocksOfTheContentRecord) {
  const std::wstring longest(512, L'u');
  const std::pair<std::vector<std::wstring>, std::string> cases[] = {
      {{L"Blocks=  1 URL=http://a/ rest", L"unused"}, "http://a/"},
      {{L"Blocks=003 URL=http://a/", L"b c", L"/d?private"}, "http://a/b c/d"},
      {{L"Blocks=1 URL=" + longest + L"cut"}, std::string(512, 'u')},
      {{L"Blocks=3 URL=http://a/", L"b"}, "(none)"},
      {{L"Blocks=0 URL=http://a/"}, "(none)"},
      {{L"Blocks=-1 URL=http://a/"}, "(none)"},
      {{L"Blocks=1 URL="}, "(none)"},
      {{L"http://a/"}, "(none)"},
  };
  int number = 0;
  const auto urlOf = [&](const std::vector<std::wstring>& blocks) {
    const FileRecordRef record = Candidate(L"a.exe", std::to_string(++number));
    const FileRecordRef content = hive_.OpenContentRecordForFile(record);
    uint32_t id = 0x10100;
    for (const std::wstring& block : blocks) Put(content, id++, RawRecord::Utf16(block));
    content->Commit();
    Put(record, 0x10204, "true");
    const std::string document = BuildUpstreamDocument(record, 0x4);
    EXPECT_EQ(Field(document, {"wts_info"}), "true");
    return Field(document, {"dl_url"});
  };
  for (const auto& [blocks, url] : cases) EXPECT_EQ(urlOf(blocks), url) << number;

  std::vector<std::wstring> many(257, L"x");
  many.front() = L"Blocks=256 URL=x";
  EXPECT_EQ(urlOf(many), std::string(256, 'x'));
  many.front() = L"Blocks=257 URL=x";
  EXPECT_EQ(urlOf(many), "(none)");
  service_.RefuseUrls();
  EXPECT_EQ(urlOf({L"Blocks=1 URL=http://a/"}), "(none)");
}

TEST_F(UpstreamDocument, ZoneStreamMustBeShortAndPlain) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {" ~\r\n", true},
      {std::string(32768, 'z'), true},
      {std::string(32769, 'z'), false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\x80", false},
      {std::string("a\0b", 3), false},
  };
  const std::wstring path = PathOf(L"a.exe");
  WriteTestFile(path, "abc");
  EXPECT_FALSE(ReadZoneIdentifierText(path));
  for (const auto& [text, accepted] : cases) {
    WriteTestFile(path + L":Zone.Identifier", text);
    EXPECT_EQ(ReadZoneIdentifierText(path), accepted ? std::optional(text) : std::nullopt);
  }
}

UINT WINAPI EveryDriveIsRemote(const wchar_t*) { return DRIVE_REMOTE; }

TEST_F(UpstreamDocument, VersionResourceOnAnotherComputerIsNotRead) {
  const ImportPatch drives("GetDriveTypeW", &EveryDriveIsRemote);
  const std::wstring path = TestBinaryPath(L"sample_described.dll");
  EXPECT_EQ(BuildFileInfoText(path), L"");
  EXPECT_EQ(BuildFileInfoText(AddLongPathPrefix(path)), L"");
}

TEST_F(UpstreamDocument, FileFactsAreFoundBehindALongPathWithOrWithoutItsPrefix) {
  const std::wstring plain = PathOf(std::wstring(200, L'd') + L"\\" + std::wstring(100, L'f'));
  WriteTestFile(plain, Sample(L"sample_described.dll"));
  WriteTestFile(plain + L":Zone.Identifier", "zone");
  for (const std::wstring& path : {plain, AddLongPathPrefix(plain)}) {
    EXPECT_EQ(BuildFileInfoText(path),
              L"CompanyName: 1; FileDescription: 2; FileVersion: 3; InternalName: 4; "
              L"LegalCopyright: 5; OriginalFilename: 6; ProductName: 7; ProductVersion: 8; ");
    EXPECT_THAT(client_.JsonToString(BuildFileInfo2Object(path)), HasSubstr(R"("drivetype": 3,)"));
    EXPECT_EQ(ReadZoneIdentifierText(path), "zone");
    EXPECT_TRUE(ComputeCurrentSha1(path));
  }
  EXPECT_FALSE(BuildFileInfo2Object(PathOf(L"missing")));
}

constexpr SYSTEMTIME kNow = {2026, 3, 0, 4, 5, 6, 7, 800};

TEST_F(UpstreamDocument, ErrorLogGetsEachDocumentWhoseFileHasAnotherDigest) {
  const StoppedCalendar clock("GetSystemTime", kNow);
  const std::wstring log = PathOf(L"upstream_error.log");
  const std::wstring path = PathOf(L"pri\u00e9.txt");
  GetSettings().UpstreamCheckLogDir = TestFolder();
  const FileRecordRef record = Candidate(L"pri\u00e9.txt");
  Put(record, kAc, "1");

  const std::string document = BuildUpstreamDocument(record, 0x208);
  EXPECT_EQ(Field(document, {"file_path"}), WideStringToUtf8(path));
  ASSERT_TRUE(DeleteFileW(path.c_str()));
  BuildUpstreamDocument(record, 0x208);
  WriteTestFile(path, "changed");
  BuildUpstreamDocument(record, 0x200);  // Without a path.
  BuildUpstreamDocument(record, 0x209);  // A detection tells of a mismatch itself.
  EXPECT_FALSE(PathExists(log));

  EXPECT_EQ(BuildUpstreamDocument(record, 0x208), document);
  BuildUpstreamDocument(record, 0x208);
  const std::string line = "[2026-03-04T05:06:07Z] " + document + "\n";
  EXPECT_EQ(ReadTestFile(log), line + line);

  GetSettings().UpstreamCheckLogDir = PathOf(L"missing");
  EXPECT_EQ(BuildUpstreamDocument(record, 0x208), document);
}

}  // namespace
}  // namespace vqsm::test
