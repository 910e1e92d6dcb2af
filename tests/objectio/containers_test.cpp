// The stand-in file-access library, driven as the container recursion drives it.

#include <cstdio>
#include <random>
#include <vector>

#include "host/settings/settings.h"
#include "host/util/text.h"
#include "objectio/object_access_fixture.h"
#include "support/archives.h"
#include "support/raw_zip.h"

namespace vqsm::test {
namespace {

using testing::AnyOf;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::StartsWith;

using Kind = ArchiveKind;
using Members = ArchiveMembers;

class Containers : public ObjectAccessTest {
 protected:
  /// "name=bytes" for each object that is no container, "name!error" for one that does not open,
  /// and "name=bytes!error" for one that holds only the bytes that could be unpacked.
  std::vector<std::string> Walk(std::string_view bytes, std::wstring_view name = L"f") {
    seen_.clear();
    Visit(0, WideToAnsi(MakeFile(name, bytes)).c_str());
    return seen_;
  }

  void Visit(FileHandleId parent, const char* name) {
    XioObjectInformation information{};
    const auto handle =
        xio_.OpenFile(parent, name, {.containerLimit = 1024, .information = &information});
    if (!handle) return seen_.push_back(name + ("!" + std::to_string(xio_.GetLastLibraryError())));

    if (information.isContainer) {
      VisitMembers(*handle);
    } else {
      char fullName[VQSM_XIO_FULL_NAME_SIZE];
      EXPECT_TRUE(xio_.GetFullFileName(*handle, fullName));
      const auto size = static_cast<uint32_t>(xio_.GetFileSize(*handle).value());
      seen_.push_back(fullName + TestFolder().size() + 1 + ("=" + Read(*handle, size + 1).value()));
      if (information.damage != 0) seen_.back() += "!" + std::to_string(information.damage);
    }
    EXPECT_TRUE(xio_.CloseFile(*handle));
  }

  void VisitMembers(FileHandleId container) {
    XioMemberRecord member;
    const auto find = xio_.FindFirstFile(container, member);
    ASSERT_TRUE(find);
    do {
      if (!member.notScanned) Visit(container, member.name);
    } while (find->Next(member));
    EXPECT_EQ(xio_.TellFile(container), 0U);
  }

  std::vector<std::string> seen_;
};

TEST_F(Containers, GiveEveryMemberEvenOfOneName) {
  const Members members = {{"d/", ""}, {"d/a", "one"}, {"d/a", "two"}, {"empty", ""}};
  const auto expected = ElementsAre("f\\d\\a=one", "f\\d\\a=two", "f\\empty=");
  for (const Kind kind : {Kind::Zip, Kind::Tar, Kind::TarGz}) {
    EXPECT_THAT(Walk(Pack(kind, members)), expected);
  }
  EXPECT_THAT(Walk("MZ" + RandomBytes(30'000) + Pack(Kind::Zip, members)), expected);
}

TEST_F(Containers, NestAndGrowToASizeThatNoHeaderStates) {
  const std::string bytes = std::string(1024, '\0') + RandomBytes(300'000);
  const std::string inner = Pack(Kind::Gzip, {{"x", Pack(Kind::Gzip, {{"x", bytes}})}});
  const std::string zip = Pack(Kind::Zip, {{"c.gz.gz", inner}});
  const auto seen = Walk(Pack(Kind::TarGz, {{"b.zip", zip}, {"z", "last"}}));
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_TRUE(seen[0] == "f\\b.zip\\c.gz.gz\\c.gz\\c=" + bytes) << seen[0].substr(0, 40);
  EXPECT_EQ(seen[1], "f\\z=last");
  EXPECT_THAT(Walk(Pack(Kind::Gzip, {{"x", ""}}), L"e.gz"), ElementsAre("e.gz\\e="));
}

TEST_F(Containers, GiveNamesInUtf8WhenAlertsAre) {
  GetSettings().EnableUtf8Alerts = 1;
  const auto expected = ElementsAre("f\\\xD0\xB6=1", "f\\\xC3\xA9=2");
  // A tar's names are UTF-8 where they can be; a zip's say so, or are in code page 437.
  EXPECT_THAT(Walk(Pack(Kind::Tar, {{"\xD0\xB6", "1"}, {"\xE9", "2"}})), expected);
  EXPECT_THAT(Walk(WriteRawZip({{"\xD0\xB6", "1", true}, {"\x82", "2"}})), expected);
}

TEST_F(Containers, KeepTheBytesOfANameThatIsMarkedAsUtf8ButIsNot) {
  GetSettings().EnableUtf8Alerts = 1;
  const std::string zip = WriteRawZip({{"a", "1", true}, {"b\xFF", "2", true}});
  const std::string replaced = "f\\b\uFFFD=2";
  EXPECT_THAT(Walk(zip), ElementsAre("f\\a=1", replaced));
  EXPECT_THAT(Walk("MZ" + RandomBytes(3000) + zip), ElementsAre("f\\a=1", replaced));
  EXPECT_THAT(Walk(zip.substr(0, zip.find("PK\1\2"))),
              ElementsAre("f\\a=1", replaced, StartsWith("(unreadable)!")));
}

TEST_F(Containers, AreNotSeenInOtherFiles) {
  for (const std::string& bytes : {std::string(), std::string(2048, '\0'), Pack(Kind::Zip, {}),
                                   "MZ" + RandomBytes(999) + "PK\5\6" + RandomBytes(99)}) {
    EXPECT_THAT(Walk(bytes), ElementsAre("f=" + bytes));
  }
}

TEST_F(Containers, NeverEndSilentlyWhenCutShort) {
  const Members members = {{"a", RandomBytes(700)}, {"b", RandomBytes(700, 2)}};
  constexpr size_t kTarMemberSize = 512 + 1024;  // A header, and the data in blocks of 512 bytes.
  for (const Kind kind : {Kind::Zip, Kind::Tar, Kind::TarGz, Kind::Gzip}) {
    const std::string whole = Pack(kind, kind == Kind::Gzip ? Members{members[0]} : members);
    // A tar is known by its first header, and is whole once its end mark has begun.
    const size_t step = kind == Kind::Tar ? 128 : 13;
    const size_t last = whole.size() - (kind == Kind::Tar ? 1024 : 40);
    for (size_t size = step * (kind == Kind::Tar ? 4 : 1); size <= last; size += step) {
      if (kind == Kind::Tar && size % kTarMemberSize == 0) continue;
      EXPECT_THAT(Walk(whole.substr(0, size)), Contains(AnyOf(EndsWith("!22"), EndsWith("!24"))))
          << static_cast<int>(kind) << " cut to " << size;
    }
  }
  // As for GNU tar and libarchive, a tar that stops between two members holds those before it.
  const std::string tar = Pack(Kind::Tar, members);
  EXPECT_THAT(Walk(tar.substr(0, kTarMemberSize)), ElementsAre("f\\a=" + members[0].second));
}

TEST_F(Containers, CheckTheTrailerOfEveryGzipMember) {
  const std::string one = Pack(Kind::Gzip, {{"x", "one"}});
  const std::string two = Pack(Kind::Gzip, {{"x", "two"}});
  EXPECT_THAT(Walk(one + two, L"e.gz"), ElementsAre("e.gz\\e=onetwo"));
  EXPECT_THAT(Walk(one + std::string(99, '\0'), L"e.gz"), ElementsAre("e.gz\\e=one"));
  EXPECT_THAT(Walk(one + WithBadCheck(two), L"e.gz"), ElementsAre("e.gz\\e=onetwo!22"));
  EXPECT_THAT(Walk(WithBadCheck(one) + two, L"e.gz"), ElementsAre("e.gz\\e=one!22"));
  EXPECT_THAT(Walk(WithBadCheck(Pack(Kind::TarGz, {{"a", "1"}, {"b", "2"}}))),
              ElementsAre("f\\a=1", "f\\b=2", "(unreadable)!22"));
}

/// Where a sparse member's data stand in it, and how long each run of data is.
using SparseMap = std::vector<std::pair<uint64_t, uint64_t>>;

/// A tar whose first member is made sparse, in the old GNU manner: its header holds the map.
std::string WithSparseFirstMember(const Members& members, const SparseMap& map, uint64_t size) {
  constexpr size_t kType = 156;
  constexpr size_t kChecksum = 148;
  constexpr size_t kChecksumSize = 8;
  constexpr size_t kMap = 386;
  constexpr size_t kMapEntries = 4;
  constexpr size_t kField = 12;
  constexpr size_t kRealSize = 483;
  std::string tar = Pack(Kind::Tar, members);
  const auto put = [&](size_t at, uint64_t value) {
    std::snprintf(&tar[at], kField, "%011llo", static_cast<unsigned long long>(value));
  };
  tar[kType] = 'S';
  for (size_t i = 0; i < std::min(map.size(), kMapEntries); ++i) {
    put(kMap + (2 * i * kField), map[i].first);
    put(kMap + ((2 * i + 1) * kField), map[i].second);
  }
  put(kRealSize, size);
  std::fill_n(&tar[kChecksum], kChecksumSize, ' ');
  uint32_t sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[i]);
  std::snprintf(&tar[kChecksum], kChecksumSize, "%06o", sum);
  return tar;
}

TEST_F(Containers, CountASparseMemberWhoseMapLiesAsDamaged) {
  // GNU tar fails a map that reaches beyond the size, or holds more data than the member, and
  // writes the runs of a map that goes back where they say, which a stream cannot.
  const struct {
    const char* lie;
    SparseMap map;
    size_t data;
  } lies[] = {
      {"beyond the size", {{0, 512}, {8192, 512}}, 1024},
      {"out of order", {{2048, 512}, {0, 512}}, 1024},
      {"overlapping", {{0, 768}, {512, 256}}, 1024},
      {"more than the data", {{0, 512}, {1024, 1024}}, 1024},
      {"back, and then more than the data",
       {{0, 512}, {2048, 512}, {1024, 512}, {3072, 512}},
       1536},
  };
  for (const auto& [lie, map, data] : lies) {
    SCOPED_TRACE(lie);
    const std::string tar =
        WithSparseFirstMember({{"s", RandomBytes(data)}, {"z", "last"}}, map, 4096);
    EXPECT_THAT(Walk(tar), ElementsAre(EndsWith("!22"), "f\\z=last"));
    EXPECT_THAT(Walk(Pack(Kind::Gzip, {{"x", tar}})), ElementsAre(EndsWith("!22"), "f\\z=last"));
  }
  // A sparse member too large to unpack, though it holds little, is passed over in a stream too.
  const std::string huge =
      WithSparseFirstMember({{"s", "data"}, {"z", "last"}}, {{0, 4}}, uint64_t{1} << 32);
  for (const std::string& bytes : {huge, Pack(Kind::Gzip, {{"x", huge}})}) {
    EXPECT_THAT(Walk(bytes), ElementsAre("s!25", "f\\z=last"));
  }
}

TEST_F(Containers, ReadAZipMemberAsAFileWhateverItsTypeSays) {
  constexpr uint32_t kDosFolder = 0x10;
  const auto unix = [](uint32_t mode) { return mode << 16; };
  const struct {
    const char* name;
    ZipSystem system;
    uint32_t attributes;
  } types[] = {
      {"m", ZipSystem::Dos, kDosFolder},
      {"m", ZipSystem::Unix, unix(0040755)},
      {"m", ZipSystem::Unix, unix(0020644)},
      {"m", ZipSystem::Unix, unix(0060644)},
      {"m", ZipSystem::Unix, unix(0140644)},
      {"m", ZipSystem::Unix, unix(0010644)},
      {"m/", ZipSystem::Dos, 0},
      {"m/", ZipSystem::Unix, unix(0040755)},
  };
  const std::string content = "a payload, a payload, a payload";
  for (const auto& [name, system, attributes] : types) {
    SCOPED_TRACE(std::string(name) + " " + std::to_string(attributes));
    const auto member = [&](ZipMethod method, bool sizesFollow, std::optional<uint32_t> crc = {}) {
      return RawZipMember{.name = name,
                          .content = content,
                          .madeBy = system,
                          .externalAttributes = attributes,
                          .method = method,
                          .crc = crc,
                          .sizesFollow = sizesFollow};
    };
    // A folder that a stream writes may hold the deflated form of nothing.
    const RawZipMember folders[] = {
        {.name = "d/", .madeBy = system, .externalAttributes = attributes},
        {.name = "e/",
         .madeBy = system,
         .externalAttributes = attributes,
         .method = ZipMethod::Deflated,
         .sizesFollow = true}};
    const RawZipMember after{.name = "z", .content = "last"};
    for (const ZipMethod method : {ZipMethod::Stored, ZipMethod::Deflated}) {
      for (const bool sizesFollow : {false, true}) {
        const std::string zip =
            WriteRawZip({folders[0], folders[1], member(method, sizesFollow), after});
        EXPECT_THAT(Walk(zip), ElementsAre("f\\m=" + content, "f\\z=last"));
        EXPECT_THAT(Walk("MZ" + RandomBytes(3000) + zip),
                    ElementsAre("f\\m=" + content, "f\\z=last"));
        EXPECT_THAT(Walk(WriteRawZip({member(method, sizesFollow, 1234), after})),
                    ElementsAre("f\\m=" + content + "!22", "f\\z=last"));
      }
    }
    // Without its central directory, a zip says only by a name's slash that a member is a folder.
    const std::string zip = WriteRawZip({member(ZipMethod::Deflated, false), after});
    EXPECT_THAT(Walk(zip.substr(0, zip.find("PK\1\2"))),
                ElementsAre("f\\m=" + content, "f\\z=last", StartsWith("(unreadable)!")));
    EXPECT_THAT(Walk(WriteRawZip({member(ZipMethod::Deflate64, false), after})),
                ElementsAre("m!21", "f\\z=last"));
  }
}

TEST_F(Containers, FailADamagedEncryptedOrOversizedMemberAndGoOn) {
  std::string damaged = Pack(Kind::StoredZip, {{"a", "payload"}, {"b", "fine"}});
  damaged[damaged.find("payload")] = 'P';
  EXPECT_THAT(Walk(damaged), ElementsAre("f\\a=Payload!22", "f\\b=fine"));
  EXPECT_THAT(Walk(Pack(Kind::EncryptedZip, {{"a", "payload"}})), ElementsAre("a!23"));

  GetSettings().MaxHeapMemory = 100'000;
  GetSettings().MaxAllocSize = 500'000;
  const std::string largest(500'000, 'x');
  for (const Kind kind : {Kind::Zip, Kind::TarGz}) {
    EXPECT_THAT(Walk(Pack(kind, {{"a", largest + 'x'}, {"b", "fine"}})),
                ElementsAre("a!25", "f\\b=fine"));
  }
  EXPECT_THAT(Walk(Pack(Kind::Gzip, {{"x", largest + 'x'}})), ElementsAre("f!25"));
  EXPECT_TRUE(Walk(Pack(Kind::Gzip, {{"x", largest}})).at(0) == "f\\f=" + largest);
}

TEST_F(Containers, OpenMembersByNameInAnyOrderForReadingOnly) {
  const std::string longName(600, 'n');
  const std::wstring path = MakeFile(L"f", Pack(Kind::TarGz, {{longName, "1"}, {"b", "234"}}));
  const FileHandleId container = Open(path, kThroughLibrary);
  XioMemberRecord member;
  auto find = xio_.FindFirstFile(container, member);
  const std::string first = member.name;
  EXPECT_EQ(first, longName.substr(0, 519));

  const FileHandleId b = xio_.OpenFile(container, "b").value();
  ASSERT_TRUE(find->Next(member));
  EXPECT_STREQ(member.name, "b");
  EXPECT_EQ(uint64_t{member.size}, 3U);  // A reference to it would be misaligned.
  find.reset();
  EXPECT_EQ(Read(xio_.OpenFile(container, first.c_str()).value(), 9), "1");
  EXPECT_FALSE(xio_.OpenFile(container, "c"));
  EXPECT_FALSE(xio_.OpenFile(container, "b", {.mode = VQSM_XIO_MODE_READ_WRITE}));
  EXPECT_EQ(xio_.GetLastLibraryError(), 41U);
  EXPECT_FALSE(xio_.WriteFile(b, "x", 1));
  EXPECT_TRUE(xio_.SeekFile(b, 2, SeekOrigin::End));
  EXPECT_EQ(Read(b, 9), "34");

  EXPECT_TRUE(xio_.CloseFile(container));
  EXPECT_TRUE(DeleteFileW(path.c_str())) << "a member that was left open holds the file";
  EXPECT_FALSE(xio_.TellFile(b));
}

TEST_F(Containers, SayWhenAFileCouldBeOpenedForReadingOnly) {
  const std::wstring path = MakeFile(L"f", "abc");
  Open(path, {.share = VQSM_XIO_SHARE_READ});
  const XioOpenOptions forWriting = {.mode = VQSM_XIO_MODE_READ_WRITE, .containerLimit = 1024};
  EXPECT_FALSE(xio_.OpenFileW(0, path.c_str(), forWriting));
  EXPECT_EQ(xio_.GetLastLibraryError(), 41U);
  EXPECT_FALSE(xio_.OpenFileW(0, (path + L"2").c_str(), forWriting));
  EXPECT_EQ(xio_.GetLastLibraryError(), 4U);
}

TEST_F(Containers, SurviveDamageAnywhere) {
  const Members members = {{"d/", ""},
                           {"d/a", RandomBytes(3000)},
                           {"b", std::string(5000, 'b')},
                           {"c.zip", Pack(Kind::Zip, {{"x", RandomBytes(2000, 3)}})}};
  std::minstd_rand random(7);
  for (const Kind kind : {Kind::Zip, Kind::StoredZip, Kind::Tar, Kind::TarGz, Kind::Gzip}) {
    const std::string whole = Pack(kind, kind == Kind::Gzip ? Members{members[1]} : members);
    for (int variant = 0; variant < 300; ++variant) {
      std::string bytes = whole;
      if (variant % 3 == 0) bytes.resize(random() % bytes.size());
      for (int i = random() % 8; i >= 0 && !bytes.empty(); --i) {
        bytes[random() % bytes.size()] = static_cast<char>(random());
      }
      EXPECT_FALSE(Walk(bytes).empty()) << static_cast<int>(kind) << " variant " << variant;
    }
  }
}

uint64_t g_bytesRead = 0;

int32_t VQSM_STDCALL CountingRead(uint32_t id, void* buffer, uint32_t size, uint32_t* read) {
  const int32_t result = CXiolibCallbackList::Callbacks().Read(id, buffer, size, read);
  g_bytesRead += *read;
  return result;
}

TEST_F(Containers, AreReadAboutOnceForAllTheirMembers) {
  static XioFileCallbacks counting = callbacks_;
  counting.Read = CountingRead;
  xio_.Configure(counting);
  Members members;
  for (uint32_t i = 1; i <= 500; ++i) members.emplace_back(std::to_string(i), RandomBytes(999, i));
  for (const Kind kind : {Kind::Zip, Kind::TarGz}) {
    const std::string bytes = Pack(kind, members);
    g_bytesRead = 0;
    EXPECT_EQ(Walk(bytes).size(), members.size());
    EXPECT_LT(g_bytesRead, 2 * bytes.size());
  }
}

}  // namespace
}  // namespace vqsm::test
