// Scans with an engine that classifies files from their first bytes.
#include "support/archives.h"
#include "support/sliding_engine.h"
#include "system/reputation/reputation_host.h"

namespace vqsm::test {
namespace {

class SlidingBuffer : public ReputationTest {
 protected:
  SlidingScript script_{host.AddEngine({.id = 2, .exports = SlidingScript::Exports()})};
};

TEST_F(SlidingBuffer, TheEngineSeesTheFileInWindowsAndTheServiceItsDigest) {
  const std::string content = PatternOfSize(1200 * kKiB);
  service_.SetReply(Sha1Of(content), kClean);
  Start();
  for (const bool archives : {false, true}) {
    const std::wstring path = Put(archives ? L"a.bin" : L"b.bin", content);
    script_.Reply({0x1});
    EXPECT_TRUE(Scan({.target = path, .archives = archives}).scanned.empty());
    EXPECT_EQ(script_.calls,
              (Texts{"first 0+64", "later 64+512", "later 576+512", "later 1088+112", "final"}));
    EXPECT_TRUE(script_.shown == content);
    EXPECT_EQ(script_.lastName, path);
    EXPECT_EQ(script_.lastRequest.size, 112U);
    EXPECT_EQ(script_.lastRequest.flags, 19U);
    EXPECT_EQ(script_.lastRequest.fileSize, content.size());
  }
  EXPECT_EQ(service_.Queries(), Texts(2, "async 129 500 " + Sha1Of(content)));
}

TEST_F(SlidingBuffer, AFileThatItDoesNotSettleReachesTheEnginesWhole) {
  const std::string content = PatternOfSize(700 * kKiB);
  Put(L"a.bin", content);
  Start();
  script_.Reply({0x2});
  EXPECT_TRUE(Scan().scanned == Texts{content});
  script_.Reply({0x6});
  EXPECT_TRUE(Scan().scanned.empty());
  EXPECT_EQ(service_.Queries(), Texts{});

  script_.Reply({0x400A});
  EXPECT_TRUE(Scan().scanned == Texts{content});
  EXPECT_EQ(service_.Queries(), Texts{"async 129 500 " + Sha1Of(content)});
}

TEST_F(SlidingBuffer, ItCanKeepOnlyAnInstallersMembersFromBeingEnumerated) {
  const std::string container = Pack(ArchiveKind::Zip, {{"member", "inside"}});
  Put(L"a.bin", container);
  Start();
  script_.Reply({0x402});
  script_.typeText = "archive";
  EXPECT_EQ(Scan({.archives = true}).scanned, (Texts{container, "inside"}));
  script_.typeText = "setup-413-nuNf";  // Its CRC-32 is 0x8e63c3f8.
  EXPECT_EQ(Scan({.archives = true}).scanned, Texts{container});
}

}  // namespace
}  // namespace vqsm::test
