/// Runs another program from a test. Any thread may call this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vqsm::test {

struct ChildResult {
  uint32_t exitCode = 0;
  std::string output;  ///< Standard output, byte for byte: text lines end in "\r\n".
  std::string errors;  ///< Standard error.
};

/// Runs the program to its end, in `folder` if one is given. Each argument arrives as it is
/// written here. Throws when the program cannot be started.
ChildResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments = {},
                       const std::wstring& folder = {});

}  // namespace vqsm::test
