/// The rules that may choose an action in place of a task's default one. The scanner manager holds
/// the tables and guards them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vqsm {

/// In a key: matches anything. As the primary action: the task's default; as the secondary: none.
inline constexpr uint32_t kAnyValue = 0xFFFFFFFF;

/// The origin key, a constant, and the object's format.
using ActionKeys = std::array<uint32_t, 3>;

struct ActionRule {
  uint32_t primaryAction;
  uint32_t secondaryAction;
  ActionKeys keys;
};

struct ActionRuleTable {
  static constexpr size_t kMaxRules = 32;

  std::span<const ActionRule> Rules() const { return std::span(rows).first(count); }

  std::array<ActionRule, kMaxRules> rows{};
  uint32_t count = 0;
};

struct ActionRuleTables {
  ActionRuleTable runningPrograms;  ///< For the folder-list pass.
  ActionRuleTable otherObjects;
};

ActionRuleTables BuiltInActionRules();

/// The index of the matching rule with the fewest wildcards; the earlier one on a tie.
std::optional<size_t> FindBestActionRule(std::span<const ActionRule> rules,
                                         const ActionKeys& probe);

}  // namespace vqsm
