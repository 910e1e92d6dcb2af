/// The cases of the benchmark. Each gives its rows of the table.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library.h"

namespace bench {

struct Setup {
  const Library& library;
  std::filesystem::path store;  ///< Where the samples are.
  uint32_t divisor;             ///< Of the samples' sizes.
  unsigned pairs;
};

struct Row {
  std::string name;
  double measured;
  double mustReach;
  std::optional<double> aim;
  std::string basis;  ///< The figures that `measured` comes from.
  bool moreIsBetter = false;
};

using Rows = std::vector<Row>;

Rows IdleCase(const Setup& setup);
Rows ComputeCase(const Setup& setup);
Rows ScalingCase(const Setup& setup);
Rows ResourcesCase(const Setup& setup);
Rows LargeFileCase(const Setup& setup);
Rows DigestCase(const Setup& setup);
Rows ZipLinksCase(const Setup& setup);
Rows ArchiveCase(const Setup& setup);
Rows GzipCase(const Setup& setup);
Rows ArchiveComputeCase(const Setup& setup);

/// The rounds of `BenchCompute` that take a millisecond.
uint32_t RoundsInMillisecond(const Library& library);

/// "12 against 10 unit", in whole numbers.
std::string Against(double subject, double floor, const std::string& unit);

}  // namespace bench
