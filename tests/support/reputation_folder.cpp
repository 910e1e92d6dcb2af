/*
 * Sets up a folder in which a test plays the reputation service through plain text files. The
 * constructor supplies the DLLs, and each scripted reply or refusal is added to `replies_`, whose
 * whole text is then written out again. What the service logged is read back line by line.
 * `DamageDigests` works apart from these files and edits the record database directly with SQLite.
 */
#include "support/reputation_folder.h"

#include <sqlite3.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace vqsm::test {
namespace {

constexpr wchar_t kRepliesFile[] = L"tiva_replies.txt";

}  // namespace

ReputationFolder::ReputationFolder(std::wstring folder) : folder_(std::move(folder)) {
  // A DLL that is already there is kept, so a second object on the same folder does not copy over
  // it.
  for (const wchar_t* name : {L"vqhive.dll", L"vqhive2.dll", L"tivaclientlib.dll", L"json_c.dll"}) {
    if (!PathExists(PathOf(name))) CopyIntoFolder(DistPath(name), folder_);
  }
}

std::wstring ReputationFolder::PathOf(std::wstring_view name) const {
  return (folder_ + L"\\").append(name);
}

void ReputationFolder::SetReply(std::string_view sha1, std::string_view reply) {
  AddLine(std::string(sha1).append(" ").append(reply));
}

void ReputationFolder::ResetService() {
  replies_.clear();
  WriteTestFile(PathOf(kRepliesFile), replies_);
}

void ReputationFolder::DamageDigests(uint32_t property, std::string_view bytes) const {
  constexpr uint32_t kSha1 = 2;
  constexpr uint32_t kSha1Type = 3;
  constexpr uint32_t kSha256Type = 4;
  // `bytes` is pasted in as SQL, not bound as a value. `DamageDigests(1, "zeroblob(20)")` selects
  // record, 1, 4, 0, zeroblob(20) for each row whose property is 2.
  const std::string sql = "INSERT OR REPLACE INTO properties SELECT record, " +
                          std::to_string(property) + ", " +
                          std::to_string(property == kSha1 ? kSha1Type : kSha256Type) + ", 0, " +
                          std::string(bytes) + " FROM properties WHERE property = 2";
  sqlite3* connection = nullptr;
  const int opened = sqlite3_open16(PathOf(L"hive.db").c_str(), &connection);
  // SQLite can hand out a connection even when opening fails. The owner closes it on every way
  // out, and only after `sqlite3_errmsg` has been copied into the exception.
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(connection, sqlite3_close);
  if (opened != SQLITE_OK ||
      sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(connection));
  }
  // An INSERT whose SELECT finds no rows still succeeds, so only the change count shows that
  // nothing was damaged.
  if (sqlite3_changes(connection) == 0) throw std::runtime_error("no record has a SHA-1");
}

void ReputationFolder::AddLine(std::string_view line) {
  replies_.append(line).append("\n");
  WriteTestFile(PathOf(kRepliesFile), replies_);
}

std::vector<std::string> ReputationFolder::LinesOf(std::wstring_view name) const {
  std::vector<std::string> lines;
  if (!PathExists(PathOf(name))) return lines;
  std::istringstream text(ReadTestFile(PathOf(name)));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace vqsm::test
