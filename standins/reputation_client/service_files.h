/// The three files beside the DLL that take the place of the service; exports.cpp describes them.
/// Any thread may call these.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tiva {

struct Replies {
  /// Empty for a file that the service does not know.
  std::string For(const std::string& sha1) const;

  std::map<std::string, std::string> bySha1;  ///< Lowercase hexadecimal, or "*".
  bool failQueries = false;
  bool refusePrivateData = false;
  bool refuseUrls = false;
};

Replies ReadReplies();
void LogQuery(std::string_view line);
bool AppendSubmission(std::string_view document);

}  // namespace tiva
