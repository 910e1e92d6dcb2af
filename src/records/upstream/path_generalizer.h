/// Tells where on a typical system a file lies without naming its user: well-known folders become
/// placeholders, and the other names markers. A program keeps those other names, and a network path
/// all of its own. Any thread may call it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/util/critical_section.h"

namespace vqsm {

class CPathGeneralizer {
 public:
  /// Such as "%MYDOCUMENTS%\<dir1>\<file_name>.docx" or "%APPDATA%\vendor\tool.exe".
  std::wstring Generalize(const std::wstring& path);

 private:
  /// Both texts end with a backslash.
  struct Row {
    std::wstring prefix;  ///< In lower case.
    std::wstring placeholder;
  };

  static bool KeepsFileName(std::wstring_view path);
  static void ReduceFileName(std::wstring& path);

  void ReplacePrefixes(std::wstring& path);
  void RebuildIfDue();
  void AddPrefix(std::wstring_view folder, std::wstring_view placeholder);

  CriticalSection lock_;
  std::vector<Row> table_;  ///< The longest prefix first.
  std::optional<uint32_t> lastBuildTick_;
};

CPathGeneralizer& GetPathGeneralizer();

}  // namespace vqsm
