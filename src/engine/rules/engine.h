// The rule engine: the rules folder, the rules loaded from its rule files, and
// the matcher's entry point. The loaded rules are one immutable compiled
// snapshot; a reload compiles a new one and swaps it in whole, so a worker that
// took the old snapshot finishes its content with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/guarded.h"
#include "engine/rules/compiled.h"
#include "engine/rules/patterns.h"

namespace app_lib::engine::yara {

// The rule engine's log target.
inline constexpr std::string_view kLogTarget = "app_lib::engine::yara";

// The rules folder's name inside the program's data folder.
inline constexpr std::string_view kRulesFolderName = "yara_rules";

// The most a rule set may hold: bytes of rule files, and bytes of patterns
// (CompiledRules::pattern_bytes), each at most one state of the matcher's
// automaton, some 25 bytes of memory while it is built. A file that would take
// the set past either is refused whole, as a malformed one is.
inline constexpr std::uint64_t kMaxRuleSetFileBytes = 16u << 20;
inline constexpr std::uint64_t kMaxRuleSetPatternBytes = 2u << 20;

class YaraEngine {
 public:
  // Creates the folder (with its parents; a failure is ignored), writes the
  // built-in rules when they are due, then loads every rule file. Never fails.
  static std::shared_ptr<YaraEngine> create(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // The number of loaded rules; 0 when the lock is poisoned.
  std::size_t rule_count() const;

  // The loaded rules as they are now; nothing when the lock is poisoned.
  std::optional<RuleSnapshot> snapshot() const;

  // Replaces the loaded rules; false (and nothing changed) when the lock is
  // poisoned.
  bool replace(RuleSnapshot rules);

  // The lock and the snapshot it guards.
  Guarded<RuleSnapshot>& slot() const { return rules_; }

  explicit YaraEngine(std::filesystem::path folder);

 private:
  std::filesystem::path folder_;
  mutable Guarded<RuleSnapshot> rules_;
};

// Reads every rule file of the folder (not its subfolders) whose extension is
// exactly "json", compiles what they hold in listing order, and swaps it in.
// Unreadable and malformed files, and files that do not fit in the rule set's
// limits, are logged and skipped; a folder that cannot be listed leaves the
// engine with no rules.
void load_rules(YaraEngine& engine);

// A reload as the commands do it: load, then count.
std::size_t reload_rules(YaraEngine& engine);

// The first rule that fires on `data` (at most the first 5 MiB of a content
// named `name`), or nothing. Never fails, never logs.
std::optional<RuleMatch> match_rules(const YaraEngine& engine, std::string_view name,
                                     std::span<const std::uint8_t> data);

}  // namespace app_lib::engine::yara
