#include "support/reputation_folder.h"

#include <sstream>
#include <utility>

namespace vqsm::test {
namespace {

constexpr wchar_t kRepliesFile[] = L"tiva_replies.txt";

}  // namespace

ReputationFolder::ReputationFolder(std::wstring folder) : folder_(std::move(folder)) {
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
