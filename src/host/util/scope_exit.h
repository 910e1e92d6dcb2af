/// Scope objects for what has no owner type of its own. Each belongs to the thread of its scope.
#pragma once

#include <utility>

namespace vqsm {

/// Base of classes that are neither copied nor moved.
class Pinned {
 public:
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;

 protected:
  Pinned() = default;
  ~Pinned() = default;
};

/// Runs an action when the scope ends, unless it was dismissed.
template <typename Action>
class ScopeExit : Pinned {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ~ScopeExit() {
    if (armed_) action_();
  }

  void Dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

/// Gives a variable another value until the scope ends.
template <typename Value>
class ScopedValue : Pinned {
 public:
  ScopedValue(Value& variable, Value value)
      : variable_(variable), previous_(std::exchange(variable, std::move(value))) {}
  ~ScopedValue() { variable_ = std::move(previous_); }

 private:
  Value& variable_;
  Value previous_;
};

}  // namespace vqsm
