/// The built DLL with the benchmark's engine, driven through its exports. One to a process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "host/util/handles.h"
#include "samples.h"
#include "work.h"

namespace bench {

enum class Threads { One, Default };

class Library {
 public:
  /// Is told after each file how many there have been.
  using Progress = std::function<void(uint32_t files)>;

  Library(const std::filesystem::path& distFolder, const std::filesystem::path& engineDll);
  ~Library();

  /// Runs one task. Throws unless every file was reported without a failure and read whole.
  void Scan(const Sample& sample, const Work& work, Threads threads,
            const Progress& progress = {}) const;

  /// The engine's own computing, for the floor.
  decltype(BenchCompute)* Compute() const;

 private:
  vqsm::ModuleHolder library_;
  vqsm::ModuleHolder engine_;
};

}  // namespace bench
