/// Timing by paired runs, which a machine that grows busier or calmer disturbs least.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

using Run = std::function<void()>;

/// A figure from a run that did not do its work would be worse than none.
inline void Require(bool holds, const std::string& complaint) {
  if (!holds) throw std::runtime_error(complaint);
}

inline double SecondsOf(const Run& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Pair {
  double Ratio() const { return subject / floor; }

  double subject = 0;  ///< Seconds.
  double floor = 0;
};

/// The pair with the median ratio. The two take turns at going first.
inline Pair MedianPair(unsigned count, const Run& subject, const Run& floor) {
  std::vector<Pair> pairs(count);
  bool subjectFirst = true;
  for (Pair& pair : pairs) {
    if (subjectFirst) pair.subject = SecondsOf(subject);
    pair.floor = SecondsOf(floor);
    if (!subjectFirst) pair.subject = SecondsOf(subject);
    subjectFirst = !subjectFirst;
  }
  std::ranges::sort(pairs, {}, &Pair::Ratio);
  return pairs[count / 2];
}

}  // namespace bench
