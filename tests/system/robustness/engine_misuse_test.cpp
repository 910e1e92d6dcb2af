// An engine that misuses every host service and callback code is refused, and harms no scan.
#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/archives.h"
#include "support/disk_image.h"
#include "support/host.h"
#include "support/test_signal.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;

constexpr char kBad[] = "malicious";
constexpr uint32_t kHighestGuess = 40;
constexpr std::array kExtremes = {0U, 0x7FFFFFFFU, 0x80000000U, 0xFFFFFFFEU, 0xFFFFFFFFU};

/// One engine call's worth of misuse, in a seeded order.
class Vandal {
 public:
  Vandal(const ScriptableEngine& engine, const ScanCall& call, uint32_t seed)
      : engine_(engine), host_(engine.Services()), call_(call), random_(seed) {}

  /// Only a thread that the library is scanning on can be kept from the scans of others.
  void Run(bool guessNumbers) {
    guessNumbers_ = guessNumbers;
    constexpr std::array kDeeds = {&Vandal::Handles, &Vandal::Opens,     &Vandal::OwnFiles,
                                   &Vandal::Sectors, &Vandal::TempFiles, &Vandal::Properties,
                                   &Vandal::Memory,  &Vandal::Callbacks};
    for (int step = 0; step < 60; ++step) (this->*Pick(kDeeds))();
  }

 private:
  template <typename Item, size_t kCount>
  Item Pick(const std::array<Item, kCount>& items) {
    return items[random_() % kCount];
  }
  uint32_t Below(uint32_t limit) { return random_() % limit; }
  uint32_t Wild() { return Below(2) ? Pick(kExtremes) : random_() | 0x40000000; }
  int64_t Offset() {
    return Pick(std::array<int64_t, 6>{INT64_MIN, INT64_MAX, -1, 1LL << 32, 0, Below(100)});
  }
  uint32_t OpenObject() const { return host_.openFile(call_.parent, call_.name, 0, false); }
  uint32_t AnyHandle() {
    return Pick(std::array{OpenObject(), call_.parent, Wild(),
                           guessNumbers_ ? Below(kHighestGuess) : Wild()});
  }

  void Handles() {
    const uint32_t file = AnyHandle();
    uint32_t count = 7;
    EXPECT_FALSE(host_.readFile(file, nullptr, Wild(), &count));
    EXPECT_FALSE(host_.readFile(file, buffer_.data(), 1, nullptr));
    host_.readFile(file, buffer_.data(), Wild(), &count);  // No object is larger than the buffer.
    EXPECT_LE(count, buffer_.size());
    host_.seekFile64(file, Offset(), Below(3));
    host_.seekFile(file, static_cast<int32_t>(Wild()), Below(3));
    EXPECT_EQ(host_.seekFile(file, 0, Wild() | 4), VQSM_NO_SIZE);
    EXPECT_FALSE(host_.writeFile(file, "x", 1, &count));
    EXPECT_FALSE(host_.writeFile(file, nullptr, Wild(), &count));
    EXPECT_FALSE(host_.truncateFile(file));
    host_.getFileSize(file);
    host_.getFileSize64(file);
    host_.tellFile(file);
    host_.tellFile64(file);
    host_.closeFile(file);
    host_.closeFile(file);
    EXPECT_THAT(host_.getLastError(), testing::AllOf(testing::Ge(1000U), testing::Le(1010U)));
  }

  void Opens() {
    EXPECT_EQ(host_.openFile(AnyHandle(), nullptr, 0, Wild()), VQSM_NO_FILE);
    EXPECT_EQ(host_.openFile(call_.parent, call_.name, Wild() | 4, 0), VQSM_NO_FILE);
    EXPECT_EQ(host_.openFile(0x40000000, call_.name, 1 + Below(3), 0), VQSM_NO_FILE);
    EXPECT_EQ(host_.openFile(AnyHandle(), std::string(40'000, 'n').c_str(), Below(4), Below(2)),
              VQSM_NO_FILE);
    EXPECT_EQ(host_.openFile(AnyHandle(), "", Below(4), 0), VQSM_NO_FILE);
  }

  /// Some are closed twice, and the others never.
  void OwnFiles() {
    const uint32_t parent = Below(2) ? call_.parent : OpenObject();
    const uint32_t file = Below(2) ? host_.openFile(0, std::string(call_.name).c_str(), 0, Below(2))
                                   : host_.openFile(parent, "clean.txt", 0, 0);
    if (Below(8) == 0) return;
    host_.closeFile(file);
    host_.closeFile(file);
  }

  void Sectors() {
    const uint32_t write = Below(2);
    void* const buffer = buffer_.data();
    EXPECT_FALSE(host_.readWriteBootSector(0x80, Wild(), write, buffer));
    EXPECT_FALSE(host_.readWriteBootSector(0x80, VQSM_BOOT_TARGET_MBR, write, nullptr));
    EXPECT_FALSE(host_.readWriteBootSector(Wild(), VQSM_BOOT_TARGET_VOLUME, write, buffer));
    EXPECT_FALSE(host_.readWriteSectorChs(0x80, 0, 0, 1, write, buffer, Below(512)));
    EXPECT_FALSE(host_.readWriteSectorChs(0x80, Wild(), Wild(), 2, write, buffer, Wild()));
    EXPECT_FALSE(host_.readWriteSectorChs(0x80, 0, 0, 0, write, buffer, 512));
    EXPECT_FALSE(host_.readWriteSectorChs(0x80, Wild(), ~0U, Wild(), false, buffer, 512));
    EXPECT_FALSE(host_.readWriteSectorChs(2, 0, 0, 1, write, buffer, 512));
    EXPECT_FALSE(host_.readWriteSectorLba(2, 0, write, buffer, Wild()));
    EXPECT_FALSE(host_.readWriteSectorLba(2, ~0U, false, buffer, 512));
    EXPECT_FALSE(host_.getDriveGeometry(0x80, nullptr));
    ZnaDriveGeometry geometry{};
    EXPECT_FALSE(host_.getDriveGeometry(26 + Below(100), &geometry));
  }

  void TempFiles() {
    EXPECT_EQ(host_.createTempFile(nullptr, Wild()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(host_.createTempFile(L"", Wild()), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(host_.deleteTempFile(nullptr, Wild()));
    // Among these are the system's handles of the files being scanned.
    for (uintptr_t handle = 0; handle < 0x200; handle += 4) {
      EXPECT_FALSE(host_.closeTempFile(reinterpret_cast<void*>(handle)));
    }
  }

  void Properties() {
    const ZnaPropertyOptions options{Wild(), Wild(), Below(4)};
    const uint32_t mode = Below(4);
    uint32_t size = 0;
    const bool withBuffer = Below(2);
    host_.fileRecordProperty(AnyHandle(), Wild(), mode, Below(4) ? &options : nullptr,
                             withBuffer ? buffer_.data() : nullptr,
                             withBuffer && mode == VQSM_PROPERTY_SET ? Below(9) : Wild(),
                             Below(4) ? &size : nullptr);
    EXPECT_EQ(host_.setOne(nullptr) + host_.unused10() + host_.unused20(), 0U);
    EXPECT_EQ(host_.notSupported(), 1001U);
  }

  void Memory() {
    const auto never = [](const auto*, void*) -> uint32_t { std::abort(); };
    const uint32_t self = GetCurrentProcessId();
    EXPECT_FALSE(host_.enumerateProcesses(never, nullptr));
    EXPECT_FALSE(host_.enumerateProcesses2(nullptr, nullptr));
    EXPECT_FALSE(host_.enumerateProcessRegions(self, never, nullptr));
    EXPECT_FALSE(host_.enumerateProcessRegionsForTask(self, never, nullptr, call_.contextId));
    EXPECT_FALSE(host_.readProcessMemory(self, Offset(), buffer_.data(), Wild(), 1, nullptr));
  }

  void Callbacks() {
    const std::string endless(100'000, '\x01');
    const char* text = Pick(std::array<const char*, 5>{nullptr, "", "%s%n", endless.c_str(),
                                                       "/KillScanThread:id=1,data=0x0"});
    // The neighbours of the call's own id are open files, finished calls and other threads' calls.
    const uint32_t distance = 1 + Below(kHighestGuess);
    const uint32_t nearby = Below(2) ? call_.contextId + distance : call_.contextId - distance;
    const uint32_t id = guessNumbers_ && Below(4) ? nearby : Wild();
    for (const uint16_t code : {VQSM_CALLBACK_MESSAGE, VQSM_CALLBACK_DATABASE_ENTRY,
                                VQSM_CALLBACK_TASK_REQUEST, VQSM_CALLBACK_WITHDRAW_DETECTION}) {
      EXPECT_EQ(engine_.CallHost(code, Below(2), Below(2), text, id), 0U) << code;
    }
    EXPECT_EQ(engine_.CallHost(VQSM_CALLBACK_STATUS, 18, 0, text, id), id <= 3);
    EXPECT_EQ(engine_.CallHost(VQSM_CALLBACK_TIME_CHECK, 0, 0, text, id), 1U);

    EXPECT_EQ(engine_.CallHost(VQSM_CALLBACK_DATABASE_ENTRY, 0, 0, text, call_.contextId), 0U);
    for (const uint16_t code : {0, 2, 6, 7, 8, 10, 11, 0xFFFF}) {
      EXPECT_EQ(engine_.CallHost(code, Below(4), Wild(), text, call_.contextId), 1U) << code;
    }
  }

  const ScriptableEngine& engine_;
  const ZnaHostServices& host_;
  const ScanCall call_;
  std::mt19937 random_;
  bool guessNumbers_ = false;
  std::vector<char> buffer_ = std::vector<char>(0x10000);
};

/// The first engine misbehaves, and the second is an honest one.
class EngineMisuse : public testing::Test {
 protected:
  EngineMisuse() { DetectContent(honest_, kBad, "Test.Bad"); }

  void AddFile(const std::wstring& name, const std::string& content) {
    WriteTestFile(TestHost::Files(name), files_[name] = content);
  }

  void ExpectFilesUnchanged() const {
    for (const auto& [name, content] : files_) {
      EXPECT_TRUE(ReadTestFile(TestHost::Files(name)) == content) << ToUtf8(name);
    }
  }

  std::map<std::wstring, std::string> files_;
  TestHost host_;
  ScriptableEngine& rogue_ = host_.AddEngine({.id = 1});
  ScriptableEngine& honest_ = host_.AddEngine({.id = 2});
};

std::multiset<std::string> DetectedNames(const TaskLog& log) {
  std::multiset<std::string> names;
  for (const DetectionReport& report : log.detections) {
    const std::string path = report.objectName;
    names.insert(path.substr(path.rfind('\\') + 1));
  }
  return names;
}

struct Setting {
  const char* name;
  bool archives;
  bool workers;
  bool ownThreads;
  bool records;
};

class SeededEngineMisuse : public EngineMisuse, public testing::WithParamInterface<Setting> {};

TEST_P(SeededEngineMisuse, IsRefusedAndHarmsNoScan) {
  const Setting setting = GetParam();
  const std::string inner = Pack(ArchiveKind::TarGz, {{"clean.txt", "text"}, {"inner.bin", kBad}});
  AddFile(L"nested.zip", Pack(ArchiveKind::Zip, {{"clean.txt", "text"}, {"inner.tgz", inner}}));
  AddFile(L"bad.bin", std::string(20'000, '.') + kBad);
  AddFile(L"empty.bin", "");
  for (int i = 0; i < 12; ++i) AddFile(std::to_wstring(i) + L".txt", std::string(i * 999, 'c'));
  const std::string disk(4096, 'd');
  DiskImages drives(host_.Module());
  drives.Add("PHYSICALDRIVE0", disk);
  drives.Add("C:", disk);

  std::atomic<uint32_t> seed = 0;
  rogue_.OnScan([&](const ScanCall& call) {
    const auto vandalize = [&](bool guess) { Vandal(rogue_, call, ++seed).Run(guess); };
    std::vector<std::jthread> threads;
    // Alone in the process, any number but the call's own is stale.
    while (setting.ownThreads && threads.size() < 2) {
      threads.emplace_back(vandalize, !setting.workers);
    }
    vandalize(true);
    return true;
  });
  host_.Set("DisableConcurrentScan", !setting.workers);
  setting.records ? host_.StartWithReputation() : host_.Start();

  for (const bool misused : {true, false}) {
    if (!misused) rogue_.OnScan([](const ScanCall&) { return true; });
    const TaskLog log = host_.Scan({.target = TestHost::Files(), .archives = setting.archives});
    std::multiset<std::string> expected = {"bad.bin"};
    if (setting.archives) expected.insert("inner.bin");
    EXPECT_EQ(DetectedNames(log), expected) << misused;
    EXPECT_EQ(log.events.size(), files_.size()) << misused;
    EXPECT_EQ(log.Totals().failures, 0U) << misused;
  }
  EXPECT_GE(seed, files_.size());
  ExpectFilesUnchanged();
  EXPECT_TRUE(drives.Content("PHYSICALDRIVE0") == disk && drives.Content("C:") == disk);

  host_.Api().Uninitialize(0);
  for (const auto& [name, content] : files_) {
    EXPECT_TRUE(DeleteFileW(TestHost::Files(name).c_str())) << ToUtf8(name) << " is still open";
  }
}

INSTANTIATE_TEST_SUITE_P(Scans, SeededEngineMisuse,
                         testing::Values(Setting{"Inline", false, false, false, false},
                                         Setting{"InlineArchives", true, false, false, true},
                                         Setting{"Workers", false, true, false, true},
                                         Setting{"WorkersArchives", true, true, false, false},
                                         Setting{"OwnThreads", false, false, true, true},
                                         Setting{"OwnThreadsArchives", true, false, true, false},
                                         Setting{"Everything", true, true, true, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(EngineMisuse, OneScanCannotReachIntoAnother) {
  AddFile(L"victim.zip", Pack(ArchiveKind::Zip, {{"member.txt", "clean"}}));
  AddFile(L"intruder.txt", "clean");
  const ZnaHostServices* host = nullptr;
  const Signal victimWaits;
  const Signal intruderDone;
  ScanCall victim{};
  uint32_t file = 0;
  rogue_.OnScan([&](const ScanCall& call) {
    if (call.parent != 0) {
      victim = call;
      file = host->openFile(call.parent, call.name, VQSM_OPEN_READ, false);
      victimWaits.Set();
      EXPECT_TRUE(intruderDone.Wait());
      EXPECT_EQ(host->tellFile(file), 0U);
    } else if (std::string_view(call.name).ends_with("intruder.txt")) {
      EXPECT_TRUE(victimWaits.Wait());
      EXPECT_EQ(host->seekFile(file, 1, VQSM_SEEK_BEGIN), VQSM_NO_SIZE);
      EXPECT_FALSE(host->closeFile(file));
      EXPECT_EQ(host->getFileSize(victim.parent), VQSM_NO_SIZE);
      EXPECT_EQ(host->openFile(victim.parent, victim.name, VQSM_OPEN_READ, false), VQSM_NO_FILE);
      EXPECT_EQ(host->openFile(victim.parent, "member.txt", VQSM_OPEN_READ, false), VQSM_NO_FILE);
      EXPECT_EQ(rogue_.Detect(victim.contextId, "Test.Stray"), 0U);
      intruderDone.Set();
    }
    return true;
  });
  host_.Start();
  host = &rogue_.Services();
  const auto scan = [&](const wchar_t* name) {
    EXPECT_EQ(host_.Scan({.target = TestHost::Files(name), .archives = true}).order, "SEF");
  };
  const std::jthread other(scan, L"victim.zip");
  scan(L"intruder.txt");
}

TEST_F(EngineMisuse, AFileOfTheEnginesOwnServesEveryScan) {
  AddFile(L"database", "patterns");
  const std::string path = ToUtf8(TestHost::Files(L"database"));
  std::optional<uint32_t> database;
  std::vector<uint32_t> sizes;
  rogue_.OnScan([&](const ScanCall&) {
    if (!database) database = rogue_.Services().openFile(0, path.c_str(), VQSM_OPEN_READ, false);
    sizes.push_back(rogue_.Services().getFileSize(*database));
    return true;
  });
  host_.Set("DisableConcurrentScan", 1);
  host_.Start();
  host_.Scan({.target = TestHost::Files()});
  std::jthread([&] { host_.Scan({.target = TestHost::Files()}); }).join();
  EXPECT_THAT(sizes, ElementsAre(8, 8));
}

TEST_F(EngineMisuse, AMemberThatIsLeftOpenEndsWithItsContainer) {
  const std::string inner = Pack(ArchiveKind::Tar, {{"deep.txt", std::string(50'000, 'd')}});
  AddFile(L"outer.zip", Pack(ArchiveKind::Zip, {{"first.txt", "text"}, {"inner.tar", inner}}));
  std::vector<uint32_t> leftOpen;
  rogue_.OnScan([&](const ScanCall& call) {
    if (!leftOpen.empty()) return true;
    leftOpen.push_back(rogue_.Services().openFile(call.parent, "inner.tar", VQSM_OPEN_READ, false));
    leftOpen.push_back(rogue_.Services().openFile(leftOpen[0], "deep.txt", VQSM_OPEN_READ, false));
    EXPECT_EQ(rogue_.Services().getFileSize(leftOpen[1]), 50'000U);
    return true;
  });
  host_.Set("DisableConcurrentScan", 1);
  host_.Set("MaxHeapMemory", 1000);  // A view that is gone faults when it is read.
  host_.Start();
  // The second scan would be given the numbers, if they were free.
  for (int scan = 0; scan < 2; ++scan) {
    EXPECT_EQ(host_.Scan({.target = TestHost::Files(), .archives = true}).Totals().failures, 0U);
  }

  ASSERT_EQ(leftOpen.size(), 2U);
  for (const uint32_t file : leftOpen) {
    char byte = 0;
    uint32_t count = 0;
    EXPECT_FALSE(rogue_.Services().readFile(file, &byte, 1, &count));
    EXPECT_TRUE(rogue_.Services().closeFile(file));
    EXPECT_FALSE(rogue_.Services().closeFile(file));
  }
  EXPECT_TRUE(DeleteFileW(TestHost::Files(L"outer.zip").c_str()));
}

TEST_F(EngineMisuse, ADetectionOfAnyTextIsReportedWithinItsFields) {
  AddFile(L"file.txt", "clean");
  std::optional<std::string> text;
  uint32_t finished = 0;
  rogue_.OnScan([&](const ScanCall& call) {
    finished = call.contextId;
    return rogue_.CallHost(VQSM_CALLBACK_MESSAGE, 0, 0, text ? text->c_str() : nullptr, finished);
  });
  host_.Start();
  const std::string endless(100'000, 'n');
  const std::optional<std::string> texts[] = {
      std::nullopt, "\x01", "\x01%s%n\x01", endless, "\x01" + endless, "\x01" + endless + "\x01"};
  for (const auto& each : texts) {
    text = each;
    const TaskLog log = host_.Scan({.target = TestHost::Files(L"file.txt")});
    EXPECT_THAT(DetectedNames(log), ElementsAre("file.txt"));
    EXPECT_EQ(rogue_.Detect(finished, "Test.Late"), 0U);
  }
  ExpectFilesUnchanged();
}

}  // namespace
}  // namespace vqsm::test
