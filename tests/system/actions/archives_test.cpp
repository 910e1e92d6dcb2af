// Archives that other tools have made (tests/support/sample_archives/make says what is in them),
// and zips written byte by byte.

#include <atomic>
#include <map>

#include "support/archives.h"
#include "support/import_patch.h"
#include "support/raw_zip.h"
#include "system/actions/actions_fixture.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

class Archives : public ActionsTest {
 protected:
  // Scan reads `archives_` anew at each call, so a test can switch archive scanning off between
  // two scans.
  Archives() { archives_ = true; }

  static void Provide(const std::wstring& name) {
    CopyIntoFolder(TestBinaryPath(L"sample_archives\\" + name), TestHost::Files());
  }
};

TEST_F(Archives, AMemberIsReportedByItsFullNameAndNoActionTouchesItsContainer) {
  for (const wchar_t* name :
       {L"plain.zip", L"plain.tar", L"plain.tar.gz", L"setup.exe", L"mixed.tgz"}) {
    Provide(name);
  }
  // One snapshot serves all four actions, because none of them may change a file; the folder is
  // not filled again between the rounds.
  const FolderContent before = ReadFiles();
  for (const uint32_t action :
       {VQSM_ACTION_NONE, VQSM_ACTION_CLEAN, VQSM_ACTION_DELETE, VQSM_ACTION_RENAME}) {
    SCOPED_TRACE(action);
    const TaskLog log = Scan({}, action);
    EXPECT_THAT(Findings(log), UnorderedElementsAre(R"(plain.zip\Docs\Sample.txt: 200)",
                                                    R"(plain.tar\Docs\Sample.txt: 200)",
                                                    R"(plain.tar.gz\Docs\Sample.txt: 200)",
                                                    R"(setup.exe\Docs\Sample.txt: 200)",
                                                    R"(mixed.tgz\inner.zip\Docs\Sample.txt: 200)"));
    for (const DetectionReport& report : log.detections) {
      // This is the word of a member; the test after this one expects 0x10001 for a container that
      // is itself infected.
      EXPECT_EQ(report.details.objectWord, 0x10011u);
      EXPECT_EQ(report.details.flags & VQSM_PERMIT_MASK, 0u);
    }
    // One event for each container: members have none of their own unless VQSM_SCAN_REPORT_MEMBERS
    // asks for them.
    EXPECT_EQ(log.events.size(), 5u);
    EXPECT_EQ(CountsOf(log), (Counts{5, 0, 0, 0, 0}));
    EXPECT_EQ(ReadFiles(), before);
  }

  archives_ = false;
  // With archives off the engine sees only the containers' raw bytes. None of them ends in the
  // mark, so nothing is found and even the delete action has nothing to act on.
  EXPECT_THAT(Findings(Scan({}, VQSM_ACTION_DELETE)), IsEmpty());
}

TEST_F(Archives, AContainerThatIsItselfInfectedIsDeleted) {
  const std::string archive = ReadTestFile(TestBinaryPath(L"sample_archives\\plain.tar"));
  // The mark behind the archive makes the file itself infected, while the sample inside it can
  // still be unpacked and found.
  WriteFiles({{L"a.tar", archive + kVirus}});
  const TaskLog log = Scan({}, VQSM_ACTION_DELETE);
  // The member comes first and keeps the 200 it has when nothing is done. It is the second
  // finding, in the file itself, that has the file deleted.
  ASSERT_THAT(Findings(log), ElementsAre(R"(a.tar\Docs\Sample.txt: 200)", "a.tar: 202"));
  EXPECT_EQ(log.detections[1].details.objectWord, 0x10001u);
  EXPECT_THAT(ReadFiles(), IsEmpty());
}

// A global, because the replacement is a plain function without room for a capture, and atomic,
// because the library may call it from a thread other than the test's.
std::atomic<int> g_identityReads = 0;

BOOL WINAPI CountFileInformation(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  ++g_identityReads;
  return RealFunction<decltype(GetFileInformationByHandle)>(
      L"kernel32", "GetFileInformationByHandle")(file, information);
}

// What makes a file itself, the volume's serial among it, is read only for an action: under Wine
// that asks another process, and costs more than the scan of a small archive. So a clean archive is
// not asked.
TEST_F(Archives, OneThatIsCleanIsNeverAskedWhatMakesItItself) {
  std::string archive = ReadTestFile(TestBinaryPath(L"sample_archives\\plain.tar"));
  for (size_t at; (at = archive.find(kVirus)) != std::string::npos;) {
    // Both marks are seven characters long, so the sizes and offsets in the tar stay right and the
    // archive remains readable. The loop ends because the new text does not contain the old.
    archive.replace(at, kVirus.size(), "<clean>");
  }
  WriteFiles({{L"clean.tar", archive},
              {L"clean.tar.gz", Pack(ArchiveKind::Gzip, {{"clean.tar", archive}})}});
  // Only the imports of the library's module are patched, so file calls made by the test itself
  // are not counted. The patch object has to live until both scans are done.
  const ImportPatch<decltype(GetFileInformationByHandle)> information(
      host_.Module(), "GetFileInformationByHandle", &CountFileInformation);
  for (const wchar_t* name : {L"clean.tar", L"clean.tar.gz"}) {
    g_identityReads = 0;
    // The delete action is asked for on purpose: with it a finding would need the file's identity,
    // so a count of 0 shows that the reading waits for a finding.
    const TaskLog log = Scan(name, VQSM_ACTION_DELETE);
    EXPECT_THAT(Findings(log), IsEmpty());
    EXPECT_EQ(log.Totals().failures, 0u);
    EXPECT_EQ(g_identityReads, 0) << ToUtf8(name);
  }
}

TEST_F(Archives, OnRequestEachMemberHasAnEvent) {
  Provide(L"plain.zip");
  const TaskLog log = Scan(L"plain.zip", VQSM_ACTION_NONE, VQSM_SCAN_REPORT_MEMBERS);
  // The four E match the four names below. One stands before the R and three after it: the event
  // of first.txt, the detection in Sample.txt, then the events of Sample.txt, last.txt and the
  // container.
  EXPECT_EQ(log.order, "SEREEEF");
  EXPECT_THAT(log.EventNames(), ElementsAre(EndsWith("first.txt"), EndsWith("Sample.txt"),
                                            EndsWith("last.txt"), EndsWith("plain.zip")));
  // Three members and the container itself.
  EXPECT_EQ(log.Totals().reportedMembers, 4u);
}

// N.zip holds (N-1).zip and after it an infected after.txt: the container one level too deep is
// passed over, and the member beside it is found all the same.
TEST_F(Archives, OneThatIsNestedTooDeeplyIsPassedOverAndWhatIsBesideItIsScanned) {
  Provide(L"5.zip");
  Provide(L"6.zip");
  // All five containers are opened here. In 6.zip the fifth is 2.zip, so 1.zip inside it stays
  // closed and its after.txt is missing from the second list. The deepest finding comes first,
  // because each zip holds the inner zip before its after.txt.
  EXPECT_THAT(Findings(Scan(L"5.zip", VQSM_ACTION_NONE)),
              ElementsAre(R"(5.zip\4.zip\3.zip\2.zip\1.zip\after.txt: 200)",
                          R"(5.zip\4.zip\3.zip\2.zip\after.txt: 200)",
                          R"(5.zip\4.zip\3.zip\after.txt: 200)", R"(5.zip\4.zip\after.txt: 200)",
                          R"(5.zip\after.txt: 200)"));
  EXPECT_THAT(Findings(Scan(L"6.zip", VQSM_ACTION_NONE)),
              ElementsAre(R"(6.zip\5.zip\4.zip\3.zip\2.zip\after.txt: 200)",
                          R"(6.zip\5.zip\4.zip\3.zip\after.txt: 200)",
                          R"(6.zip\5.zip\4.zip\after.txt: 200)", R"(6.zip\5.zip\after.txt: 200)",
                          R"(6.zip\after.txt: 200)"));

  // The setting counts the containers inside the outermost one: 1 opens 6.zip and 5.zip but not
  // 4.zip. Five open containers, as without the setting, correspond to 4.
  host_.Set("MaxArchiveNesting", 1);
  EXPECT_THAT(Findings(Scan(L"6.zip", VQSM_ACTION_NONE)),
              ElementsAre(R"(6.zip\5.zip\after.txt: 200)", R"(6.zip\after.txt: 200)"));
}

TEST_F(Archives, WhatCannotBeUnpackedIsAFailureAndTheScanGoesOn) {
  // Its name sorts after those of the archives, so finding it shows that the scan went on past the
  // one that failed.
  WriteFiles({{L"z.txt", kInfected}});
  for (const std::wstring name :
       {L"truncated.tar", L"truncated.zip", L"bomb.zip", L"encrypted.zip"}) {
    SCOPED_TRACE(ToUtf8(name));
    Provide(name);
    std::vector<std::string> expected{"z.txt: 200"};
    // Nothing can be read from the encrypted archive, while in the other three the sample is still
    // found although the archive as a whole fails.
    if (name != L"encrypted.zip") expected.push_back(ToUtf8(name) + R"(\Docs\Sample.txt: 200)");

    const TaskLog log = Scan({}, VQSM_ACTION_NONE);
    EXPECT_THAT(Findings(log), testing::UnorderedElementsAreArray(expected));
    // The archive of this round and z.txt. The count holds only because each round deletes its
    // archive at the end.
    EXPECT_EQ(log.Totals().reportedObjects, 2u);
    EXPECT_EQ(log.Totals().failures, 1u);
    EXPECT_TRUE(DeleteFileW(TestHost::Files(name).c_str())) << "it is still open";
  }
}

TEST_F(Archives, AZipCutInsideItsEndRecordIsReadFromItsLocalHeaders) {
  const std::string zip = ReadTestFile(TestBinaryPath(L"sample_archives\\plain.zip"));
  constexpr size_t kCut = 10;  // Of the 22 bytes of the end record.
  // The 12 bytes that remain keep the record's signature and member counts, but the size and
  // offset of the central directory are cut off, so the directory cannot be found through it.
  WriteFiles({{L"cut.zip", zip.substr(0, zip.size() - kCut)}});
  const TaskLog log = Scan(L"cut.zip", VQSM_ACTION_NONE);
  EXPECT_THAT(Findings(log), ElementsAre(R"(cut.zip\Docs\Sample.txt: 200)"));
  EXPECT_EQ(log.Totals().failures, 1u);
}

TEST_F(Archives, AZipWhoseDirectoryNamesNoMemberCountsAsNotScanned) {
  const std::string zip = ReadTestFile(TestBinaryPath(L"sample_archives\\plain.zip"));
  // The end record closes with the directory's offset in four bytes and the comment's length in
  // two, so the offset starts six bytes before the end.
  const std::string directoryOffset = zip.substr(zip.size() - 6, 4);
  // 4 + 12 + 4 + 2 makes the 22 bytes of an end record. The zeros stand for the disk numbers, the
  // member counts and the directory's size, and the last two for an empty comment.
  const std::string emptyEnd =
      std::string("PK\5\6", 4) + std::string(12, '\0') + directoryOffset + std::string(2, '\0');
  // Cut at the first central header, so the members and their local headers are all still there,
  // and the end record now stands where the directory began.
  WriteFiles({{L"empty.zip", zip.substr(0, zip.find("PK\1\2")) + emptyEnd}});
  const TaskLog log = Scan(L"empty.zip", VQSM_ACTION_NONE);
  EXPECT_EQ(log.Totals().failures, 1u);
}

TEST_F(Archives, AMemberThatFailsItsCheckIsScannedAndCountsAsNotScanned) {
  struct Case {
    const wchar_t* name;
    std::vector<std::string> findings;  ///< Whether the trailers are sound or not.
  };
  const Case cases[] = {
      {L"plain.tar.gz", {R"(plain.tar.gz\Docs\Sample.txt: 200)"}},
      {L"sample.txt.gz", {R"(sample.txt.gz\sample.txt: 200)"}},
      {L"first.txt.gz", {}},
  };
  for (const auto& [name, findings] : cases) {
    SCOPED_TRACE(ToUtf8(name));
    Provide(name);
    const std::wstring path = TestHost::Files(name);
    // The sound bytes are kept, so that each round damages one trailer field of a good file and
    // not a file that is damaged already.
    const std::string bytes = ReadTestFile(path);
    TaskLog log = Scan(name, VQSM_ACTION_NONE);
    EXPECT_THAT(Findings(log), ElementsAreArray(findings));
    EXPECT_EQ(log.Totals().failures, 0u);

    for (const GzipCheck check : {GzipCheck::Crc, GzipCheck::Length}) {
      SCOPED_TRACE(static_cast<int>(check));
      WriteTestFile(path, WithBadCheck(bytes, check));
      log = Scan(name, VQSM_ACTION_NONE);
      // The same findings as for the sound file: a wrong trailer must not hide what was unpacked,
      // it only adds a failure.
      EXPECT_THAT(Findings(log), ElementsAreArray(findings));
      EXPECT_EQ(log.Totals().failures, 1u);
    }
  }

  // A bad member after a good one, in one gzip file and in a zip.
  Provide(L"sample.txt.gz");
  // The loop left both files with a bad trailer, so sound copies replace them before they are
  // read.
  Provide(L"first.txt.gz");
  // The engine finds only what ends a file, so the sample is in the bad one.
  const std::string good = ReadTestFile(TestHost::Files(L"first.txt.gz"));
  const std::string bad = WithBadCheck(ReadTestFile(TestHost::Files(L"sample.txt.gz")));
  // The checksum is set by hand and is not that of the content. The second zip below repeats the
  // member deflated, so that both ways of storing are checked.
  const RawZipMember badCrc{.name = "bad.txt", .content = kInfected, .crc = 1};
  RawZipMember deflatedBadCrc = badCrc;
  deflatedBadCrc.method = ZipMethod::Deflated;
  // Gzip members that follow each other unpack to one text. That text ends with the sample, hence
  // a single finding, under the file's name without its .gz.
  WriteFiles({{L"two.gz", good + bad},
              {L"stored.zip", WriteRawZip({{.name = "a.txt", .content = kInfected}, badCrc})},
              {L"deflated.zip", WriteRawZip({deflatedBadCrc})}});
  for (const auto& [name, expected] :
       {std::pair{L"two.gz", std::vector<std::string>{R"(two.gz\two: 200)"}},
        std::pair{L"stored.zip", std::vector<std::string>{R"(stored.zip\a.txt: 200)",
                                                          R"(stored.zip\bad.txt: 200)"}},
        std::pair{L"deflated.zip", std::vector<std::string>{R"(deflated.zip\bad.txt: 200)"}}}) {
    SCOPED_TRACE(ToUtf8(name));
    const TaskLog log = Scan(name, VQSM_ACTION_NONE);
    EXPECT_THAT(Findings(log), ElementsAreArray(expected));
    EXPECT_EQ(log.Totals().failures, 1u);
  }
}

TEST_F(Archives, ASparseMemberReachesTheEnginesAsGnuTarExtractsIt) {
  std::map<std::string, std::string> seen;  // By member name.
  engine_.OnScan([&](const ScanCall& call) {
    const std::string_view name = call.name;
    const std::string member(name.substr(name.rfind('\\') + 1));
    // The tar itself comes with parent 0 and is left out. The placeholder keeps a member that
    // could not be read apart from one that is empty.
    if (call.parent != 0) seen[member] = engine_.ReadObject(call).value_or("(unread)");
    // This script replaces the one of the fixture, so Look is called here to report the mark; it
    // reads the object a second time.
    return Look(call);
  });
  for (const std::wstring name :
       {L"sparse-gnu.tar", L"sparse-pax-0.0.tar", L"sparse-pax-0.1.tar", L"sparse-pax-1.0.tar"}) {
    SCOPED_TRACE(ToUtf8(name));
    Provide(name);
    seen.clear();
    const TaskLog log = Scan(name, VQSM_ACTION_NONE);
    EXPECT_THAT(Findings(log), ElementsAre(ToUtf8(name) + R"(\holes.bin: 200)"));
    EXPECT_EQ(log.Totals().failures, 0u);
    for (const std::wstring member : {L"trailing.bin", L"holes.bin", L"hole.bin"}) {
      // Beside each sample lies a folder with .x added to its name, which holds the members as
      // files to compare with.
      const std::string extracted =
          ReadTestFile(TestBinaryPath(L"sample_archives\\" + name + L".x\\" + member));
      const std::string& bytes = seen[ToUtf8(member)];
      // Compared inside EXPECT_TRUE, so that a failure prints the two sizes and not the binary
      // contents.
      EXPECT_TRUE(bytes == extracted)
          << ToUtf8(member) << ": " << bytes.size() << " bytes, of " << extracted.size();
    }
  }
}

TEST_F(Archives, ATarThatOtherReadersReadWholeIsScannedWhole) {
  std::map<std::string, std::string> seen;  // By full name.
  engine_.OnScan([&](const ScanCall& call) {
    seen[call.name] = engine_.ReadObject(call).value_or("(unread)");
    return Look(call);
  });
  // An old archive that ends without its end mark, its last member a hard link whose header gives
  // a size, which readers ignore; and one that holds only a volume label.
  Provide(L"old-hardlink.tar");
  Provide(L"label.tar");
  const TaskLog log = Scan({}, VQSM_ACTION_NONE);
  EXPECT_THAT(Findings(log), ElementsAre(R"(old-hardlink.tar\Docs\Sample.txt: 200)"));
  EXPECT_EQ(log.Totals().failures, 0u);
  const std::string folder = ToUtf8(TestHost::Files()) + '\\';
  EXPECT_EQ(seen[folder + R"(old-hardlink.tar\link.txt)"], "");
  // An archive without members still reaches the engine as a file, with its bytes unchanged.
  EXPECT_EQ(seen[folder + "label.tar"],
            ReadTestFile(TestBinaryPath(L"sample_archives\\label.tar")));
}

TEST_F(Archives, AZipMemberOfAnyTypeIsScannedWhenItHoldsData) {
  constexpr uint32_t kDosFolder = 0x10;
  // A Unix mode sits in the upper 16 bits of the external attributes. Its leading octal digits
  // give the type: 004 for a folder, 012 for a link, 014 for a socket.
  const auto unix = [](uint32_t mode) {
    return RawZipMember{.name = "evil.com",
                        .content = kInfected,
                        .madeBy = ZipSystem::Unix,
                        .externalAttributes = mode << 16};
  };
  const RawZipMember folder{.name = "Docs/", .externalAttributes = kDosFolder};
  // Each of these members claims by its attributes or its name to be something other than a
  // regular file, and yet carries the infected text.
  const std::pair<const wchar_t*, RawZipMember> zips[] = {
      {L"dos folder.zip",
       {.name = "evil.com", .content = kInfected, .externalAttributes = kDosFolder}},
      {L"folder.zip", unix(0040755)},
      {L"character device.zip", unix(0020644)},
      {L"block device.zip", unix(0060644)},
      {L"socket.zip", unix(0140644)},
      {L"slash.zip", {.name = "evil.com/", .content = kInfected}},
      // A link's target is its data, which Python's zipfile writes out as the file's bytes.
      {L"link.zip", unix(0120777)},
      {L"deflated link.zip",
       {.name = "evil.com",
        .content = kInfected,
        .madeBy = ZipSystem::Unix,
        .externalAttributes = 0120777U << 16,
        .method = ZipMethod::Deflated}},
  };
  std::vector<std::string> expected;
  for (const auto& [name, member] : zips) {
    WriteFiles({{name, WriteRawZip({folder, member})}});
    // One expected name serves for all, since the slash at the end of "evil.com/" is not part of
    // the reported name.
    expected.push_back(ToUtf8(name) + R"(\evil.com: 200)");
  }
  TaskLog log = Scan({}, VQSM_ACTION_NONE);
  EXPECT_THAT(Findings(log), testing::UnorderedElementsAreArray(expected));
  EXPECT_EQ(log.Totals().failures, 0u);

  // An extra field that ends in what looks like the header of an empty member: the central
  // directory says where the data is, whatever the bytes before it look like.
  RawZipMember disguised = unix(0040755);
  const std::string empty = WriteRawZip({{.name = "x"}});
  // The field's own header gives its length as 0x1F, which is 31: the 30 bytes of a local header
  // and the one-letter name. The explicit 4 is needed because the literal ends in a zero byte that
  // would otherwise be dropped.
  disguised.extra = std::string("\xFE\xCA\x1F\x00", 4) + empty.substr(0, 31);
  WriteFiles({{L"disguised.zip", WriteRawZip({disguised})}});
  log = Scan(L"disguised.zip", VQSM_ACTION_NONE);
  EXPECT_THAT(Findings(log), ElementsAre(R"(disguised.zip\evil.com: 200)"));
  EXPECT_EQ(log.Totals().failures, 0u);

  // Real folders, of either system, hold nothing and are no members to scan.
  WriteFiles({{L"folders.zip", WriteRawZip({folder,
                                            {.name = "Docs/Inner/",
                                             .madeBy = ZipSystem::Unix,
                                             .externalAttributes = 0040755U << 16},
                                            {.name = "Docs/a.txt", .content = kHealthy}})}});
  // Members are reported here so that a folder wrongly taken for a member would show up as an
  // event.
  log = Scan(L"folders.zip", VQSM_ACTION_NONE, VQSM_SCAN_REPORT_MEMBERS);
  EXPECT_THAT(log.EventNames(),
              ElementsAre(EndsWith(R"(folders.zip\Docs\a.txt)"), EndsWith("folders.zip")));
  EXPECT_EQ(log.Totals().failures, 0u);
}

TEST_F(Archives, AZipOfMoreRecordsThanAreKeptIsScannedAndCountsAsNotScanned) {
  // What a zip's directory leaves out is found from its records, 2^20 of which are kept; beyond,
  // that cannot be told, and a zip of tens of millions would exhaust the process.
  constexpr size_t kKeptRecords = size_t{1} << 20;
  for (const size_t records : {kKeptRecords, kKeptRecords + 1}) {
    SCOPED_TRACE(records);
    // With the infected member added below, the zip has exactly `records` records. That member
    // comes last, so in the larger zip it is the one beyond the 1,048,576 that are kept, and it
    // must still be found.
    std::vector<RawZipMember> members(records - 1, RawZipMember{.name = "d/"});
    members.push_back({.name = "evil.com", .content = kInfected});
    WriteFiles({{L"many.zip", WriteRawZip(members)}});
    const TaskLog log = Scan(L"many.zip", VQSM_ACTION_NONE);
    EXPECT_THAT(Findings(log), ElementsAre(R"(many.zip\evil.com: 200)"));
    EXPECT_EQ(log.Totals().failures, records > kKeptRecords ? 1u : 0u);
  }
}

TEST_F(Archives, AZipNameIsInCodePage437UnlessItsFlagSaysUtf8) {
  // The third value, true, sets the UTF-8 flag. A hex escape runs on while hex digits follow, so a
  // letter from a to f right behind one of these bytes would change the name.
  WriteFiles({{L"oem.zip", WriteRawZip({{"\x81\x9A\xE1.txt", kInfected}, {"\x9A\xF8", kInfected}})},
              {L"utf8.zip",
               WriteRawZip({{"bad\xFF.txt", kInfected, true}, {"\xC3\xA9", kInfected, true}})}});
  // What the bytes stand for in code page 437, and a replacement character for the byte that
  // cannot begin a UTF-8 character.
  EXPECT_THAT(Findings(Scan({}, VQSM_ACTION_NONE)),
              UnorderedElementsAre(R"(oem.zip\üÜß.txt: 200)", R"(oem.zip\Ü°: 200)",
                                   "utf8.zip\\bad\uFFFD.txt: 200", R"(utf8.zip\é: 200)"));
}

TEST_F(Archives, EnginesUnpackOnlyProgramsAndWhatCouldNotBeEnumerated) {
  ScriptableEngine& unpacker = host_.AddEngine({.id = VQSM_ENGINE_ID_CELESTOR});
  engine_.OnScan([](const ScanCall&) { return true; });
  std::string options;
  unpacker.OnScan([&](const ScanCall& call) {
    // Only the outermost object's settings are kept; those of a member would overwrite them.
    if (call.parent == 0) options = call.extraSettings ? call.extraSettings : "";
    return true;
  });
  const auto optionsFor = [&](const wchar_t* name) {
    Provide(name);
    Scan(name, VQSM_ACTION_NONE);
    // Taking the value also clears it, so if the unpacker is not called for the next file, the
    // result is empty and not the previous file's settings.
    return std::exchange(options, {});
  };
  // Compared whole, which shows that Archives=1; is absent: the library has listed this zip's
  // members itself.
  EXPECT_EQ(optionsFor(L"plain.zip"), "Packed=1;");
  EXPECT_THAT(optionsFor(L"setup.exe"), HasSubstr("Archives=1;"));
  EXPECT_THAT(optionsFor(L"encrypted.zip"), HasSubstr("Archives=1;"));
}

TEST_F(Archives, ACancelStopsAtTheNextMemberAndLeavesNothingOpen) {
  Provide(L"5.zip");
  // Uncancelled, this archive gives five detections. The cancel comes from within the first, that
  // of the innermost after.txt.
  const TaskLog log = Scan(L"5.zip", VQSM_ACTION_NONE, 0, [&](const TaskLog& soFar) {
    if (!soFar.detections.empty()) host_.Cancel(soFar.taskId);
  });
  EXPECT_EQ(log.detections.size(), 1u);
  // One call means that the innermost member was the first object the engine got, and that none of
  // the containers around it was handed over after the cancel.
  EXPECT_EQ(engine_.CountOf("ZNA_ScanFileEx"), 1u);
  EXPECT_THAT(log.order, EndsWith("F"));
  // Deleting succeeds only when none of the five open levels still holds the file.
  EXPECT_TRUE(DeleteFileW(TestHost::Files(L"5.zip").c_str()));
}

}  // namespace
}  // namespace vqsm::test
