/// VQSM32S.dll as a host uses it: initialised, configured and given its engines while this object
/// lives. A process can have one, once. What cannot be done throws `std::runtime_error`.
#pragma once

#include <string>

#include "module.h"
#include "options.h"
#include "scan_report.h"

namespace vqscan {

class Scanner {
 public:
  explicit Scanner(const Options& options);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  /// Applies the settings and loads the engines.
  void Start() const;
  /// Runs one task to its end. False when the library did not take it.
  bool Scan(const std::wstring& target, ScanReport& report) const;

  /// Ends the running task and every later one. Any thread may call these at any time.
  static void Cancel();
  static bool IsCancelled();

 private:
  void LoadEngines() const;

  const Options& options_;
  const Module library_;
};

}  // namespace vqscan
