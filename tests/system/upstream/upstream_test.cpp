/*
 * Checks the JSON documents that a scan sends to the reputation service about the files it
 * detects. A test sets the service's reply for one SHA-1 or for "*", starts the host, scans, and
 * compares what the service received with the expected text. An "upstr" object in the reply asks
 * for a document, and the detection itself has to stand whether or not a document goes out. The
 * parameterized tests run once without and once with archive scanning. Skip() lets stored answers
 * and limits run out between two scans.
 */
#include <filesystem>

#include <boost/algorithm/string/replace.hpp>

#include "system/reputation/reputation_host.h"

namespace vqsm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The rating of 95 is enough for a detection: the tests below detect at 90 and not at 89. The
// "upstr" object adds the wish for a document.
constexpr char kWanted[] = R"({"gen_r":95,"ttls":3600,"upstr":{"sha1":1}})";

/// Without the blanks that json-c puts around punctuation.
std::string Compact(std::string json) {
  // The replacement also reaches into string values: "FileVersion: 7" becomes "FileVersion:7".
  // Text compared with the result must therefore pass through this function too, or avoid a blank
  // after these marks.
  for (const std::string mark : {"[", "{", ":", ","}) boost::replace_all(json, mark + " ", mark);
  for (const std::string mark : {"]", "}"}) boost::replace_all(json, " " + mark, mark);
  return json;
}

class Upstream : public ReputationTest {
 protected:
  Texts Documents() const {
    Texts documents;
    for (const std::string& line : service_.Submissions()) documents.push_back(Compact(line));
    return documents;
  }

  /// Scans a new program, which the service calls malicious.
  void DetectAnother() {
    // The number makes each content, and so each SHA-1, a new one, so no answer stored for an
    // earlier program can serve it. The first call scans "program 1" in 1.exe. The detection is
    // checked here, so callers need to look only at the documents.
    const std::string content = "program " + std::to_string(++programs_);
    service_.SetReply(Sha1Of(content), kWanted);
    const std::wstring path = Put(std::to_wstring(programs_) + L".exe", content);
    EXPECT_THAT(Scan({.target = path}).detections, ElementsAre(OnlineName(content)));
  }

  // DetectAnother() numbers its programs with this; the test of the actions uses it instead as the
  // number of documents expected so far.
  int programs_ = 0;
};

/// A folder in the profile of the user who runs the test.
class ProfileFolder {
 public:
  // Puts the path together but creates nothing on disk. The name is ready by then, because member
  // initializers run before the constructor's body.
  ProfileFolder() {
    wchar_t profile[MAX_PATH] = {};
    GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    path = profile + (L"\\" + name);
  }
  // Runs also when a failed ASSERT leaves the test early, so nothing stays behind in the real
  // profile.
  ~ProfileFolder() { std::filesystem::remove_all(path); }

  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::wstring name = L"private" + std::to_wstring(GetCurrentProcessId());
  std::wstring path;
};

class UpstreamOfEitherRoad : public Upstream, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Archives, UpstreamOfEitherRoad, ::testing::Bool());

TEST_P(UpstreamOfEitherRoad, MaliciousAnswerBecomesADetectionAndOneDocument) {
  const ProfileFolder folder;
  const std::string content = ReadTestFile(TestBinaryPath(L"sample_unnumbered.dll"));
  const std::wstring path = folder.path + L"\\Salaries.exe.part";
  WriteTestFile(path, content);
  // An alternate data stream of the same file; its text comes back as "ie_zone", which the reply
  // below asks for.
  WriteTestFile(path + L":Zone.Identifier", "ZoneId=3");
  // Month and day have one digit here, while the document has to give them padded, as 2026-03-04.
  WriteTestFile(service_.PathOf(L"scanweave.ini"), "[Version]\nFile_set_release_date=2026-3-4\n");
  service_.SetReply(Sha1Of(content), R"({"gen_r":90,"ttls":3600,"upstr":{"ie_zone":1}})");
  Start();

  const OnDemandScan scan = {.target = path, .archives = GetParam()};
  EXPECT_THAT(Scan(scan).detections, ElementsAre(OnlineName(content)));
  // The file is no program by its last extension, so folder and name are masked and only ".part"
  // remains. The hash carries the prefix "01", and the slashes in the detection's name are escaped
  // as json-c writes them.
  const std::string expected =
      R"([{"hash":"01)" + Sha1Of(content) + R"("},{)" +
      R"("file_path":"%PROFILE%\\<dir1>\\<file_name>.part",)"
      R"("file_info":"FileVersion: 7 beta; ","ie_zone":"ZoneId=3",)"
      R"("det":{"name":")" +
      boost::replace_all_copy(OnlineName(content), "/", "\\/") +
      R"(","engine":"Engine10030","engine_ver":"13.60.56","db_timestamp":"2026-03-04",)"
      R"("db_ver":"60.00.56","disinfect":"false","syswide":"false"},)"
      R"("submitter":{"version":"0xd3c0038","task_type":"0",)"
      R"("at_detection":{"file_size":)" +
      std::to_string(content.size()) +
      R"(,"files_scanned":1,"files_detected":0},)"
      R"("at_upstream":{"files_scanned":1,"files_detected":1},"hash_mismatch":0}}])";
  EXPECT_THAT(Documents(), ElementsAre(Compact(expected)));

  // The stored answer detects the file again, and asks for nothing.
  EXPECT_THAT(Scan(scan).detections, ElementsAre(OnlineName(content)));
  EXPECT_THAT(Documents(), SizeIs(1));
}

TEST_P(UpstreamOfEitherRoad, DocumentIsAboutTheFileAsItWasBeforeTheAction) {
  service_.SetReply("*", R"({"gen_r":50,"upstr":{"file_info2":1}})");
  Start();
  // Cleaning and deleting both leave nothing of the original to read afterwards, yet hash and size
  // must be those of the infected file. With a one-digit action, "N virus" has the 7 bytes
  // expected below.
  const std::pair<uint32_t, const char*> cases[] = {{VQSM_ACTION_CLEAN, "true"},
                                                    {VQSM_ACTION_DELETE, "false"}};
  for (const auto& [action, disinfect] : cases) {
    const std::string content = std::to_string(action) + " virus";
    const std::wstring path = Put(std::to_wstring(action) + L".exe", content);
    Scan({.target = path, .action = action, .archives = GetParam()});
    // An ASSERT, because back() on an empty list would be undefined.
    ASSERT_THAT(Documents(), SizeIs(++programs_));
    const std::string document = Documents().back();
    EXPECT_THAT(document, HasSubstr(R"("hash":"01)" + Sha1Of(content)));
    EXPECT_THAT(document, HasSubstr(R"("name":"Test.Virus","engine":"Engine1")"));
    EXPECT_THAT(document, HasSubstr(std::string(R"("disinfect":")") + disinfect));
    EXPECT_THAT(document, HasSubstr(R"("file_size":7,)"));
    EXPECT_THAT(document, HasSubstr(R"("hash_mismatch":1)"));
    EXPECT_THAT(document, Not(HasSubstr("file_info2")));
  }
}

TEST_P(UpstreamOfEitherRoad, ALateDetectionTellsOfTheScanThatQueuedTheFile) {
  const OnDemandScan scan = {.target = Put(L"a.exe", "program"), .archives = GetParam()};
  service_.SetReply("*", R"({"gen_r":50,"ttls":60,"upstr":{}})");
  Start();
  Scan(scan);
  // The first answer is good for 60 seconds; after 61 the service is asked again and gives the
  // malicious reply.
  Skip(61'000);
  service_.SetReply("*", kWanted);
  Scan(scan);
  // Only the container scan still has the file open when it is queued.
  const std::string size = GetParam() ? "7" : "0";
  EXPECT_THAT(Documents(),
              ElementsAre(HasSubstr(R"("file_size":)" + size + R"(,"files_scanned":1,)")));
}

TEST_F(Upstream, ProgramKeepsItsFoldersButNotItsUser) {
  const ProfileFolder folder;
  WriteTestFile(folder.path + L"\\Tool.exe", "tool");
  service_.SetReply("*", R"({"nh_r":100,"upstr":{}})");
  Start();
  EXPECT_THAT(Scan({.target = folder.path}).detections, ElementsAre(OnlineName("tool")));
  // Unlike the masked ".part" file, a program keeps its folder and name, here in lower case; only
  // the profile's path is replaced.
  EXPECT_THAT(Documents(), ElementsAre(HasSubstr(R"("file_path":"%PROFILE%\\)" +
                                                 ToUtf8(folder.name) + R"(\\tool.exe")")));
}

TEST_F(Upstream, OnlyADetectedFileThatTheServiceAskedAboutIsSent) {
  Put(L"unasked.exe", "unasked");
  service_.SetReply(Sha1Of("unasked"), kMalicious);
  Put(L"undetected.exe", "undetected");
  service_.SetReply(Sha1Of("undetected"), R"({"gen_r":89,"upstr":{"det":1}})");
  Put(L"wanted.exe", "wanted");
  service_.SetReply(Sha1Of("wanted"), kWanted);
  Start();
  // "unasked" and "wanted" are detected; 89 falls one short, so "undetected" sends nothing
  // although its reply asks for a document.
  EXPECT_THAT(Scan().detections, SizeIs(2));
  EXPECT_THAT(Documents(), ElementsAre(HasSubstr(Sha1Of("wanted"))));
}

TEST_F(Upstream, ThrottleDropsDocumentsUntilItsPeriodIsOver) {
  host.Set("UpstreamLimit", 2);
  Start();
  for (int i = 0; i < 3; ++i) DetectAnother();
  EXPECT_THAT(Documents(), SizeIs(2));
  // One hour in milliseconds. Program 3, over the limit of 2, is dropped and not held back: after
  // the hour only program 4 is added.
  Skip(3'600'000);
  DetectAnother();
  EXPECT_THAT(Documents(),
              ElementsAre(HasSubstr(Sha1Of("program 1")), HasSubstr(Sha1Of("program 2")),
                          HasSubstr(Sha1Of("program 4"))));
}

TEST_F(Upstream, RefusalByTheClientOrTheSettingsKeepsTheDetectionButSendsNothing) {
  Start();
  // Compared with 0x2D, which lets documents through, 0x0D lacks the bit 0x20 and 0x6D has the bit
  // 0x40 in addition.
  for (const uint32_t flags : {0x0D, 0x6D}) {
    host.Set("ULFlags", flags);
    DetectAnother();
  }
  // The flags must allow sending again, so that the client's refusal alone is what stops the next
  // document.
  host.Set("ULFlags", 0x2D);
  service_.RefusePrivateData();
  DetectAnother();
  EXPECT_THAT(Documents(), IsEmpty());

  service_.ResetService();
  DetectAnother();
  // One document, not four: the three withheld before are not sent later.
  EXPECT_THAT(Documents(), SizeIs(1));
}

}  // namespace
}  // namespace vqsm::test
