/// The command line of vqscan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vqsm/host.h"

namespace vqscan {

extern const char kUsage[];

struct EngineChoice {
  std::filesystem::path dll;  ///< A full path.
  uint32_t id;
  uint32_t kind;
};

struct Options {
  /// 0 for one that is not given.
  uint32_t Setting(const std::string& name) const {
    return settings.contains(name) ? settings.at(name) : 0;
  }

  bool help = false;
  uint32_t action = VQSM_ACTION_NONE;
  bool archives = true;
  std::optional<std::string> extensions;  ///< Nothing for every file.
  std::string excludedExtensions;
  std::vector<EngineChoice> engines;
  std::map<std::string, uint32_t> settings;
  std::vector<std::wstring> targets;  ///< Full paths.
};

/// Throws `std::runtime_error` with what is wrong. The program's name is not among the arguments.
Options ParseOptions(std::span<wchar_t*> arguments);

}  // namespace vqscan
