/*
 * Turns a text file in the DLL's own folder into a fresh set of scripted replies and appends
 * queries and submissions to two others. Reading goes line by line through one parser, and a
 * lookup falls back from the hash to "*". Both kinds of append share one function and one lock.
 */
#include "reputation_client/service_files.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tiva {
namespace {

constexpr size_t kMaxModulePath = 32768;
constexpr char kBlanks[] = " \t";

std::mutex g_appendLock;

std::filesystem::path FindOwnFolder() {
  HMODULE self = nullptr;
  // The address of a variable in this module finds the DLL itself, where a null name would give
  // the program that loaded it. The reference count stays as it was, so nothing has to be
  // released.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<const wchar_t*>(&g_appendLock), &self);
  std::wstring path(kMaxModulePath, L'\0');
  path.resize(GetModuleFileNameW(self, path.data(), path.size()));
  return path.substr(0, path.rfind(L'\\') + 1);
}

std::filesystem::path BesideDll(const wchar_t* name) {
  static const std::filesystem::path folder = FindOwnFolder();
  return folder / name;
}

bool AppendLine(const wchar_t* name, std::string_view line) {
  const std::lock_guard lock(g_appendLock);
  std::ofstream file(BesideDll(name), std::ios::binary | std::ios::app);
  // The flush comes before the check, so that a failed write shows in the result instead of being
  // lost when the file closes.
  file << line << '\n' << std::flush;
  return file.good();
}

void TakeLine(std::string_view line, Replies& replies) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // A line without blanks is one word as a whole. Lower case makes hashes match the lowercase keys
  // of the lookup.
  std::string word(line.substr(0, line.find_first_of(kBlanks)));
  std::ranges::transform(word, word.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (word == "fail-queries") {
    replies.failQueries = true;
  } else if (word == "refuse-private-data") {
    replies.refusePrivateData = true;
  } else if (word == "refuse-urls") {
    replies.refuseUrls = true;
  } else if (!word.empty() && !word.starts_with('#')) {
    // In "ab12  x" the word ends at 4 and the reply starts at 6. With no reply, the minimum turns
    // "not found" into the line's end, which gives an empty reply.
    const size_t reply = std::min(line.find_first_not_of(kBlanks, word.size()), line.size());
    replies.bySha1[word] = line.substr(reply);
  }
}

}  // namespace

std::string Replies::For(const std::string& sha1) const {
  auto found = bySha1.find(sha1);
  if (found == bySha1.end()) found = bySha1.find("*");
  return found == bySha1.end() ? "" : found->second;
}

Replies ReadReplies() {
  Replies replies;
  std::ifstream file(BesideDll(L"tiva_replies.txt"), std::ios::binary);
  for (std::string line; std::getline(file, line);) TakeLine(line, replies);
  return replies;
}

void LogQuery(std::string_view line) { AppendLine(L"tiva_queries.log", line); }

bool AppendSubmission(std::string_view document) {
  return AppendLine(L"tiva_submissions.txt", document);
}

}  // namespace tiva
