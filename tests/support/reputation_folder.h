/// A base folder with the record database, the reputation client and json-c, and the files through
/// which a test plays the reputation service. It needs nothing of the library, so it serves tests
/// of the built DLL too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_folder.h"

namespace vqsm::test {

struct NamedSetting {
  const char* name;
  uint32_t value;
};

/// Switch on the second database version, reputation for all files, and upstream records.
inline constexpr NamedSetting kReputationSettings[] = {
    {"ULFlags", 0x2D}, {"HiveVersionId", 32}, {"HiveStandaloneMode", 1}, {"IsEnginesUpdated", 1}};

class ReputationFolder {
 public:
  /// Copies the DLLs that are not there yet into the folder, which may hold other things.
  explicit ReputationFolder(std::wstring folder = TestFolder() + L"\\base");

  const std::wstring& Path() const { return folder_; }
  std::wstring PathOf(std::wstring_view name) const;

  // What the service does from now on.

  /// `sha1` is hexadecimal, or "*" for every file without a reply of its own.
  void SetReply(std::string_view sha1, std::string_view reply);
  void FailQueries() { AddLine("fail-queries"); }
  void RefusePrivateData() { AddLine("refuse-private-data"); }
  void RefuseUrls() { AddLine("refuse-urls"); }
  /// Forgets the replies, the failure and the refusals.
  void ResetService();

  /// Damages the record database as no client of it would: every record with a SHA-1 gets the
  /// digest property (2 the SHA-1, 1 the SHA-256) with its digest type, but whose bytes are those
  /// of an SQL expression such as "zeroblob(20)". Throws when no record has a SHA-1.
  void DamageDigests(uint32_t property, std::string_view bytes) const;

  // What the service has seen.

  /// "single FLAGS TIMEOUT SHA1", "async FLAGS TIMEOUT SHA1" or "batch TIMEOUT SHA1...".
  std::vector<std::string> Queries() const { return LinesOf(L"tiva_queries.log"); }
  std::vector<std::string> Submissions() const { return LinesOf(L"tiva_submissions.txt"); }

 private:
  void AddLine(std::string_view line);
  std::vector<std::string> LinesOf(std::wstring_view name) const;

  std::wstring folder_;
  std::string replies_;
};

}  // namespace vqsm::test
