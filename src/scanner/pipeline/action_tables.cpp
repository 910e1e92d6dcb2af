#include "scanner/pipeline/action_tables.h"

#include "vqsm/host.h"

namespace vqsm {
namespace {

/// None when a key rejects the rule.
std::optional<size_t> CountWildcards(const ActionKeys& keys, const ActionKeys& probe) {
  size_t wildcards = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == kAnyValue || probe[i] == kAnyValue) {
      ++wildcards;
    } else if (keys[i] != probe[i]) {
      return std::nullopt;
    }
  }
  return wildcards;
}

}  // namespace

ActionRuleTables BuiltInActionRules() {
  // No lookup has this second key, so every task gets its default action and no secondary one.
  constexpr uint32_t kSecondKey = 1;
  ActionRuleTables tables;
  tables.otherObjects.rows[0] = {
      VQSM_ACTION_CLEAN, VQSM_ACTION_DELETE, {kAnyValue, kSecondKey, kAnyValue}};
  tables.otherObjects.count = 1;
  return tables;
}

std::optional<size_t> FindBestActionRule(std::span<const ActionRule> rules,
                                         const ActionKeys& probe) {
  std::optional<size_t> best;
  size_t fewestWildcards = probe.size() + 1;
  for (size_t i = 0; i < rules.size(); ++i) {
    const std::optional<size_t> wildcards = CountWildcards(rules[i].keys, probe);
    if (!wildcards || *wildcards >= fewestWildcards) continue;
    fewestWildcards = *wildcards;
    best = i;
  }
  return best;
}

}  // namespace vqsm
