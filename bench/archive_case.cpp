// Folders of zips, each zip scanned with its members, on one thread and on the default pool.

#include <string>

#include "cases.h"
#include "measure.h"
#include "zip_samples.h"

namespace bench {
namespace {

constexpr uint32_t kZips = 100;
constexpr uint32_t kMembers = 1000;
/// Enough zips for every worker, and few enough members for one thread to finish in seconds.
constexpr uint32_t kComputeZips = 30;
constexpr uint32_t kComputeMembers = 100;
constexpr double kMillisecond = 1e-3;
constexpr uint32_t kGzipFiles = 2000;

/// The pool's time against one thread's. The first scan is not timed: it starts the pool.
Pair PoolAgainstOne(const Setup& setup, const Sample& sample, const Work& work) {
  const auto scan = [&](Threads threads) {
    return [&, threads] { setup.library.Scan(sample, work, threads); };
  };
  scan(Threads::Default)();
  return MedianPair(setup.pairs, scan(Threads::Default), scan(Threads::One));
}

std::string Milliseconds(const Pair& pair) {
  return Against(pair.subject / kMillisecond, pair.floor / kMillisecond, "ms");
}

std::string Zips(const Sample& sample, uint32_t members) {
  return std::to_string(sample.files) + " zips of " + std::to_string(members) + " members";
}

}  // namespace

Rows ArchiveCase(const Setup& setup) {
  const uint32_t members = kMembers / setup.divisor;
  const Sample zips = ZipTreeSample(setup.store, kZips, members);
  const Pair pair = PoolAgainstOne(setup, zips, {});
  return {{.name = Zips(zips, members) + ", pool / one thread",
           .measured = pair.Ratio(),
           .mustReach = 1,
           .aim = 0.5,
           .basis = Milliseconds(pair)}};
}

Rows GzipCase(const Setup& setup) {
  const GzipSamples samples = GzipFolderSamples(setup.store, kGzipFiles / setup.divisor);
  const auto scan = [&](const Sample& sample) {
    return [&] { setup.library.Scan(sample, {}, Threads::One); };
  };
  scan(samples.packed)();
  const Pair pair = MedianPair(setup.pairs, scan(samples.packed), scan(samples.unpacked));
  return {
      {.name = std::to_string(samples.packed.files) + " small gzips / their content, one thread",
       .measured = pair.Ratio(),
       .mustReach = 3,
       .aim = 2,
       .basis = Milliseconds(pair)}};
}

Rows ArchiveComputeCase(const Setup& setup) {
  const uint32_t members = kComputeMembers / setup.divisor;
  const Sample zips = ZipTreeSample(setup.store, kComputeZips, members);
  const Pair pair =
      PoolAgainstOne(setup, zips, {.computeRounds = RoundsInMillisecond(setup.library)});
  return {{.name = Zips(zips, members) + " at 1 ms each, one / pool",
           .measured = 1 / pair.Ratio(),
           .mustReach = 3,
           .aim = 5,
           .basis = Milliseconds(pair),
           .moreIsBetter = true}};
}

}  // namespace bench
