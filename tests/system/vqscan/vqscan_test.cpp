// The console host as its user runs it, with the built library and the stand-ins.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/archives.h"
#include "support/child_process.h"
#include "support/host.h"
#include "support/owned_handle.h"
#include "support/raw_zip.h"
#include "support/reputation_folder.h"
#include "support/test_folder.h"
#include "system/vqscan/samples.h"

namespace vqsm::test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr uint32_t kClean = 0;
constexpr uint32_t kDetections = 1;
// Outranks kDetections: a run that finds something but misses a path still ends with 2. Refused
// arguments end with it as well.
constexpr uint32_t kIncomplete = 2;

std::wstring Path(const std::wstring& name) { return TestFolder() + L'\\' + name; }

/// Relative paths lead into the test's folder.
ChildResult Vqscan(const std::vector<std::wstring>& arguments) {
  return RunProgram(DistPath(L"vqscan.exe"), arguments, TestFolder());
}

/// Expects the exit code, and the text in the output.
void Expect(const ChildResult& result, uint32_t exitCode, const std::string& text) {
  // Output and errors are attached to the failure, because the exit code alone would not tell what
  // the child process ran into.
  EXPECT_EQ(result.exitCode, exitCode) << result.output << result.errors;
  EXPECT_THAT(result.output, HasSubstr(text)) << result.errors;
}

TEST(Vqscan, ReportsDetectionsAndAddsUpItsPaths) {
  // Without its first character the sample is no longer a pattern, so this file has to count as
  // clean.
  WriteTestFile(Path(L"good\\a.txt"), kSample.substr(1));
  WriteTestFile(Path(L"good\\empty"), "");
  WriteTestFile(Path(L"Grüße 世界\\bad ż.com"), kStandardString);
  WriteTestFile(Path(L"-x."), "before" + kSample);

  Expect(Vqscan({L"good"}), kClean, "2 scanned, 0 detected, 0 could not be scanned");
  // "--" ends the options, so that "-x." is taken as a path. The total adds up two files in good,
  // one in the folder with the non-ASCII name and "-x." itself, which makes 4.
  const ChildResult result = Vqscan({L"good\\", Path(L"Grüße 世界"), L"--", L"-x."});
  Expect(result, kDetections, "4 scanned, 2 detected, 0 could not be scanned");
  EXPECT_THAT(result.output, HasSubstr("\\Grüße 世界\\bad ż.com: Test.Standard (reported)\n"));
  EXPECT_THAT(result.output, HasSubstr("\\-x.: Test.Sample (reported)\n"));
  EXPECT_THAT(result.output, Not(HasSubstr("\r"))) << "a progress line without a terminal";
  EXPECT_EQ(ReadTestFile(Path(L"Grüße 世界\\bad ż.com")), kStandardString);
}

TEST(Vqscan, FindsASampleInANestedArchiveWhenAskedTo) {
  WriteTestFile(Path(L"a.zip"), kNestedZip);
  Expect(Vqscan({L"a.zip"}), kDetections,
         "\\a.zip\\inner.tar.gz\\bad.txt: Test.Sample (reported; in an archive)");
  // Without archives the zip is one ordinary file, and the packed sample inside stays unseen.
  Expect(Vqscan({L"--no-archives", L"a.zip"}), kClean, "1 scanned, 0 detected");
}

TEST(Vqscan, ScansAZipMemberThatSaysFolderButHoldsData) {
  constexpr uint32_t kDosFolder = 0x10;
  // The upper 16 bits of the external attributes hold the Unix mode; octal 0040000 marks a
  // directory and 0755 gives its permissions.
  constexpr uint32_t kUnixFolder = 0040755U << 16;
  WriteTestFile(
      Path(L"dos.zip"),
      WriteRawZip(
          {{.name = "evil.com", .content = kStandardString, .externalAttributes = kDosFolder}}));
  WriteTestFile(Path(L"unix.zip"), WriteRawZip({{.name = "evil.com",
                                                 .content = kStandardString,
                                                 .madeBy = ZipSystem::Unix,
                                                 .externalAttributes = kUnixFolder,
                                                 .method = ZipMethod::Deflated}}));
  // Here only the slash at the end of the name says folder. The report drops it, and the extension
  // has to be read without it, or "com" would not match.
  WriteTestFile(Path(L"slash.zip"),
                WriteRawZip({{.name = "evil.com/", .content = kStandardString}}));
  for (const wchar_t* name : {L"dos.zip", L"unix.zip", L"slash.zip"}) {
    // The list names zip for the archive itself and com for its member. Both together count as 1
    // scanned.
    Expect(Vqscan({L"--extensions=com,zip", name}), kDetections,
           "\\" + ToUtf8(name) +
               "\\evil.com: Test.Standard (reported; in an archive)\n1 scanned, 1 detected, 0 "
               "could not be scanned");
  }
}

TEST(Vqscan, ReportsWhatADamagedMemberHoldsAndThatItCouldNotBeScanned) {
  WriteTestFile(Path(L"bad.gz"), WithBadCheck(Pack(ArchiveKind::Gzip, {{"x", kStandardString}})));
  // Two gzip streams in a row: the first is sound and holds the pattern, the second is harmless
  // but has a wrong checksum. The damage must not hide the finding, nor the finding the damage.
  WriteTestFile(Path(L"two.gz"), Pack(ArchiveKind::Gzip, {{"x", kStandardString}}) +
                                     WithBadCheck(Pack(ArchiveKind::Gzip, {{"x", "harmless"}})));
  WriteTestFile(Path(L"bad.zip"),
                WriteRawZip({{.name = "bad.com", .content = kStandardString, .crc = 1}}));
  // A gzip's member is reported under the archive's name without ".gz", not under the "x" handed
  // to Pack().
  for (const auto& [name, member] : {std::pair{L"bad.gz", "bad"}, std::pair{L"two.gz", "two"},
                                     std::pair{L"bad.zip", "bad.com"}}) {
    const ChildResult result = Vqscan({name});
    // The same file counts as detected and as not scanned, and the exit code is the one for an
    // incomplete scan.
    Expect(result, kIncomplete, "1 scanned, 1 detected, 1 could not be scanned");
    EXPECT_THAT(result.output, HasSubstr("\\" + ToUtf8(name) + "\\" + member +
                                         ": Test.Standard (reported; in an archive)\n"));
  }
}

TEST(Vqscan, ScansOnlyTheListedExtensions) {
  for (const wchar_t* name : {L"a.exe", L"b.dll", L"c", L"d.txt"}) {
    WriteTestFile(Path(name), kSample);
  }
  // Comma and blank both separate entries, "?" stands for one character, and a lone dot means
  // files without an extension. That selects a.exe, b.dll and c, but not d.txt.
  const ChildResult result = Vqscan({L"--extensions=exe,dl? .", L"."});
  Expect(result, kDetections, "3 scanned, 3 detected");
  EXPECT_THAT(result.output, Not(HasSubstr("d.txt")));
}

TEST(Vqscan, ActsOnTheDetectedFileAlone) {
  const std::string infected = "before" + kSample + "after";
  for (const std::wstring archives : {L"--archives", L"--no-archives"}) {
    // The folder is named after the option, so the two rounds share no files.
    const std::wstring folder = Path(archives) + L'\\';
    // Writes all four files anew for each action, because the one before has changed or removed
    // the infected file. The clean file and both archives must keep their bytes whatever the
    // action and the archive option are.
    const auto act = [&](const wchar_t* action) {
      WriteTestFile(folder + L"世界.txt", infected);
      WriteTestFile(folder + L"good.txt", "good");
      WriteTestFile(folder + L"stored.zip", kStoredZip);
      WriteTestFile(folder + L"setup.exe", "MZ" + kStoredZip);
      const ChildResult result = Vqscan({archives, L"--action", action, folder});
      EXPECT_EQ(ReadTestFile(folder + L"good.txt"), "good");
      EXPECT_EQ(ReadTestFile(folder + L"stored.zip"), kStoredZip);
      EXPECT_EQ(ReadTestFile(folder + L"setup.exe"), "MZ" + kStoredZip);
      return result;
    };
    Expect(act(L"clean"), kDetections, "Test.Sample (cleaned)");
    EXPECT_EQ(ReadTestFile(folder + L"世界.txt"), "beforeafter");
    Expect(act(L"delete"), kDetections, "Test.Sample (deleted)");
    EXPECT_FALSE(PathExists(folder + L"世界.txt"));
    Expect(act(L"rename"), kDetections, "Test.Sample (renamed)");
    EXPECT_FALSE(PathExists(folder + L"世界.txt"));
    // Renaming replaces the first letter of the extension, from txt to 0xt, and leaves the content
    // infected.
    EXPECT_EQ(ReadTestFile(folder + L"世界.0xt"), infected);
  }
}

TEST(Vqscan, SaysWhenTheActionFailed) {
  // The sample sits between the "MZ" and the zip data. Cleaning has to fail and leave every byte,
  // while the exit code still tells of a detection and not of an incomplete scan.
  const std::string selfExtracting = "MZ" + kSample + kStoredZip;
  WriteTestFile(Path(L"setup.exe"), selfExtracting);
  Expect(Vqscan({L"--no-archives", L"--action=clean", L"setup.exe"}), kDetections,
         "(reported; the action failed)");
  EXPECT_EQ(ReadTestFile(Path(L"setup.exe")), selfExtracting);
}

TEST(Vqscan, WhatCouldNotBeScannedIsNeverClean) {
  WriteTestFile(Path(L"bad.txt"), kSample);
  WriteTestFile(Path(L"files\\locked.txt"), "good");
  CreateTestFolders(Path(L"tree\\closed"));
  const auto hold = [](const std::wstring& path) {
    // A share mode of 0 makes other attempts to open the path fail while the handle lives. Without
    // the backup flag, CreateFileW would not open a folder at all.
    return OwnedHandle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  // Both handles need names that last to the end of the test; a temporary would close at once and
  // release the path.
  const OwnedHandle file = hold(Path(L"files\\locked.txt"));
  const OwnedHandle folder = hold(Path(L"tree\\closed"));

  // Each case leaves exactly one thing unscanned. The first also names an infected file, and the
  // run still has to end as incomplete. A pattern such as *.txt is taken literally, although
  // bad.txt would match it. The Z: paths rely on Wine, which maps that drive to the Unix root.
  const std::pair<std::vector<std::wstring>, const char*> cases[] = {
      {{L"missing", L"bad.txt"}, "missing: no such file"},
      {{L"*.txt"}, "*.txt: no such file"},
      {{L"files"}, "some files could not be scanned"},
      {{L"files", L"--set", L"DisableConcurrentScan=1"}, "LOCKED.TXT: could not be scanned"},
      {{L"tree\\closed"}, "closed: the folder cannot be listed"},
      {{L"tree"}, "closed: the folder cannot be listed"},
      {{LR"(Z:\dev\null)"}, "null: a device, neither a file nor a folder"},
      {{LR"(\\.\NUL)"}, "NUL: a device, neither a file nor a folder"},
      {{LR"(Z:\dev\tty)"},
       "neither a file nor a folder"},  // Opens only for a process with a terminal.
      {{TestBinaryPath(L"named_pipe")}, "named_pipe: a named pipe, neither a file nor a folder"},
  };
  for (const auto& [arguments, error] : cases) {
    const ChildResult result = Vqscan(arguments);
    // The blank before the 1 keeps a count such as 11 from matching.
    Expect(result, kIncomplete, " 1 could not be scanned");
    EXPECT_THAT(result.errors, HasSubstr(error));
  }
}

TEST(Vqscan, RefusesWhatItCannotDoBeforeItScans) {
  WriteTestFile(Path(L"text.dll"), "no DLL");
  const std::wstring engine = DistPath(L"signature_engine.dll");
  // Setting names are case-sensitive, so maxscantime is unknown while MaxScanTime gets as far as
  // its number. 4294967296 is 2^32, one more than 32 bits hold. An engine's path may be followed
  // by an id and a kind, separated by commas.
  const std::pair<std::vector<std::wstring>, const char*> cases[] = {
      {{}, "no path to scan"},
      {{L""}, "a path is empty"},
      {{L".", L"--colour"}, "unknown option '--colour'"},
      {{L".", L"--action"}, "--action needs a value"},
      {{L".", L"--action", L"burn"}, "unknown action 'burn'"},
      {{L".", L"--extensions", L"exe,.dll"},
       "extensions are written without a dot, as in 'exe', not '.dll' (see --help)"},
      {{L".", L"--set", L"maxscantime=1"}, "unknown setting 'maxscantime'"},
      {{L".", L"--set", L"MaxScanTime=4294967296"}, "NAME=NUMBER"},
      {{L".", L"--engine", L"missing.dll"}, "missing.dll does not exist"},
      {{L".", L"--engine", L"text.dll"}, "text.dll does not load"},
      {{L".", L"--engine", DistPath(L"hld.dll")}, "lacks the export"},
      {{L".", L"--engine", engine + L",0"}, "id 0 is not free"},
      {{L".", L"--engine", engine + L",5,7"}, "no engine is of kind 1"},
      {{L".", L"--engine", engine + L",50002"}, "was not loaded"},
  };
  for (const auto& [arguments, error] : cases) {
    const ChildResult result = Vqscan(arguments);
    EXPECT_EQ(result.exitCode, kIncomplete) << error;
    // Empty output, even without a summary line, shows that the refusal came before any scanning,
    // though "." is a folder that could be scanned.
    EXPECT_EQ(result.output, "") << error;
    EXPECT_THAT(result.errors, HasSubstr(error));
  }
  Expect(Vqscan({L"--help"}), kClean, "usage: vqscan");
}

TEST(Vqscan, AnotherEngineWorksOnlyWithSoundSignatures) {
  // The folder's name contains a comma and a blank, so the id and the kind have to be split off
  // from the end of the argument, not at its first comma.
  CopyIntoFolder(DistPath(L"signature_engine.dll"), Path(L"моя, engine"), L"own.dll");
  WriteTestFile(Path(L"a.txt"), "a cat");
  const auto scan = [] { return Vqscan({L"--engine", L"моя, engine\\own.dll,7,1", L"a.txt"}); };
  // At this point no signatures.txt lies beside the copied engine, and that alone must keep it
  // from starting.
  EXPECT_THAT(scan().errors, HasSubstr("does not start"));
  // In turn: no signature at all, a name without a pattern after a valid line, an odd number of
  // hex digits, a digit that is not hex, and a blank within the pattern. One bad line is enough to
  // refuse the whole list.
  for (const char* faulty : {"# none\n", "Cat 636174\nDog\n", "Cat 63617", "Cat 6x", "Cat 63 61"}) {
    WriteTestFile(Path(L"моя, engine\\signatures.txt"), faulty);
    const ChildResult result = scan();
    EXPECT_EQ(result.exitCode, kIncomplete) << faulty;
    EXPECT_THAT(result.errors, HasSubstr("does not start")) << faulty;
  }
  // The hex digits 63 61 74 are the letters "cat", which a.txt contains. Comments, empty lines and
  // Windows line ends are allowed.
  WriteTestFile(Path(L"моя, engine\\signatures.txt"), "# Animals\r\n\r\nCat 636174\r\n");
  Expect(scan(), kDetections, "a.txt: Cat (reported)");
}

TEST(Vqscan, SettingsSwitchReputationOn) {
  ReputationFolder service;
  for (const wchar_t* name :
       {L"vqscan.exe", L"VQSM32S.dll", L"xio4av.dll", L"signature_engine.dll", L"signatures.txt"}) {
    CopyIntoFolder(DistPath(name), service.Path());
  }
  service.SetReply("*", R"({"gen_r":100,"ttls":3600})");
  WriteTestFile(Path(L"a.exe"), "MZ, and nothing that a signature knows");

  std::vector<std::wstring> arguments{Path(L"a.exe")};
  // The reply already calls every file malicious, so 0 detected shows that the service has no say
  // until the settings are given.
  Expect(RunProgram(service.PathOf(L"vqscan.exe"), arguments), kClean, "0 detected");
  // All five settings go into a single run, each as its own pair of arguments. Numbers may be
  // decimal or hexadecimal: 45 is 0x2D, and 0x20 is 32.
  for (const wchar_t* setting : {L"ULFlags=45", L"HiveVersionId=0x20", L"HiveStandaloneMode=1",
                                 L"IsEnginesUpdated=1", L"KnownCleanFileEnabled=1"}) {
    arguments.insert(arguments.end(), {L"--set", setting});
  }
  Expect(RunProgram(service.PathOf(L"vqscan.exe"), arguments), kDetections, "!Online (reported)");
}

TEST(MinimalHost, TellsADetectionFromACleanFile) {
  WriteTestFile(Path(L"bad.txt"), kSample);
  WriteTestFile(Path(L"good.txt"), "good");
  const auto scan = [](const wchar_t* name) {
    // The working directory is the build's folder here, not the test's, so the file has to be
    // passed with its full path.
    return RunProgram(DistPath(L"minimal_host.exe"), {Path(name)}, DistPath());
  };
  Expect(scan(L"bad.txt"), kDetections, "bad.txt: Test.Sample");
  EXPECT_EQ(scan(L"good.txt").exitCode, kClean);
}

}  // namespace
}  // namespace vqsm::test
