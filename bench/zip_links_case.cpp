// A zip of links costs as much to scan as a zip of as many files: each member is found from its
// record in the central directory, whatever its type.

#include <windows.h>

#include <string>
#include <vector>

#include "cases.h"
#include "measure.h"
#include "support/raw_zip.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using vqsm::test::RawZipMember;
using vqsm::test::ZipSystem;

constexpr uint32_t kMembers = 5000;
constexpr uint32_t kLinkMode = 0120777;
constexpr uint32_t kFileMode = 0100644;
constexpr uint32_t kUnixModeShift = 16;
constexpr double kMillisecondsPerSecond = 1000;

/// As `zip -y` writes one file and then `count` links to it, or `count` more files.
Sample ZipSample(const fs::path& store, uint32_t count, bool asLinks) {
  const fs::path path = store / ((asLinks ? "links-" : "files-") + std::to_string(count) + ".zip");
  const auto member = [](std::string name, std::string content, uint32_t mode) {
    return RawZipMember{.name = std::move(name),
                        .content = std::move(content),
                        .madeBy = ZipSystem::Unix,
                        .externalAttributes = mode << kUnixModeShift};
  };
  std::vector<RawZipMember> members{
      member("target.txt", "the file that the links name", kFileMode)};
  for (uint32_t i = 0; i < count; ++i) {
    members.push_back(
        member("member-" + std::to_string(i), "target.txt", asLinks ? kLinkMode : kFileMode));
  }
  const std::string zip = vqsm::test::WriteRawZip(members);

  fs::create_directories(store);
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  const bool wrote = file != INVALID_HANDLE_VALUE &&
                     WriteFile(file, zip.data(), zip.size(), &written, nullptr) &&
                     written == zip.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  Require(wrote, "cannot write " + path.string());
  // The engine reads the zip itself, and each member.
  uint64_t bytes = zip.size();
  for (const RawZipMember& each : members) bytes += each.content.size();
  return {.path = path, .files = 1, .bytes = bytes, .archives = true};
}

}  // namespace

Rows ZipLinksCase(const Setup& setup) {
  const uint32_t count = kMembers / setup.divisor;
  const Sample linkZip = ZipSample(setup.store, count, /*asLinks=*/true);
  const Sample fileZip = ZipSample(setup.store, count, /*asLinks=*/false);
  const auto scan = [&](const Sample& sample) {
    return [&] { setup.library.Scan(sample, {}, Threads::One); };
  };
  scan(linkZip)();
  const Pair pair = MedianPair(setup.pairs, scan(linkZip), scan(fileZip));
  return {{.name = "a zip of " + std::to_string(count) + " links / of as many files",
           .measured = pair.Ratio(),
           .mustReach = 1.5,
           .aim = 1.1,
           .basis = Against(pair.subject * kMillisecondsPerSecond,
                            pair.floor * kMillisecondsPerSecond, "ms")}};
}

}  // namespace bench
