/*
 * Loads the JSON rule files of a folder, compiles them into one immutable rule set and publishes
 * it for matching. Creating an engine makes the folder, writes the default rules and only then
 * loads, so the first load can find them. A load builds the new set in local variables and takes
 * the lock just to swap the pointer. A match copies that pointer under the lock and scans after
 * releasing it, so a reload leaves a running match on the set it began with.
 */
#include "engine/rules/engine.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "base/records/rules.h"
#include "base/shared.h"
#include "engine/rules/builtin.h"
#include "net/api/log.h"
#include "platform/fs/fs.h"

namespace app_lib::engine::yara {
namespace {

// The whole file as text. More than `limit` bytes are not read: the text then
// holds `limit + 1` bytes, which the rule-file reader refuses as too large.
std::expected<std::string, IoError> read_rule_text(const std::filesystem::path& path, std::size_t limit) {
  auto read = platform::fs::read_text_up_to(path, limit);
  if (!read) return std::unexpected(read.error());
  std::string text = std::move(*read);
  if (text.size() > limit + 1) text.resize(limit + 1);
  if (!text::decode_utf8(text)) return std::unexpected(IoError::other("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

// Starts from a compiled empty list, so a match before the first load has a set to run on and
// finds nothing.
YaraEngine::YaraEngine(std::filesystem::path folder)
    : folder_(std::move(folder)), rules_(std::make_shared<const CompiledRules>(CompiledRules::compile({}))) {}

std::shared_ptr<YaraEngine> YaraEngine::create(std::filesystem::path folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  auto engine = std::make_shared<YaraEngine>(std::move(folder));
  write_default_rules(*engine);
  load_rules(*engine);
  return engine;
}

// Zero also means that the lock could not be taken, not only that no rules are loaded.
std::size_t YaraEngine::rule_count() const {
  auto guard = rules_.lock();
  if (!guard) return 0;
  return (**guard)->size();
}

std::optional<RuleSnapshot> YaraEngine::snapshot() const {
  auto guard = rules_.lock();
  if (!guard) return std::nullopt;
  return **guard;
}

// On false the earlier set stays in place. Otherwise the old set lives until the last snapshot of
// it is dropped.
bool YaraEngine::replace(RuleSnapshot rules) {
  auto guard = rules_.lock();
  if (!guard) return false;
  **guard = std::move(rules);
  return true;
}

// A folder that cannot be opened still ends in a swap, to an empty set.
void load_rules(YaraEngine& engine) {
  const auto log = api::logger(kLogTarget);
  std::vector<YaraRule> rules;
  std::uint64_t file_bytes = 0, pattern_bytes = 0;  // of the files loaded so far
  if (auto folder = platform::fs::Directory::open(engine.folder())) {
    if (auto entries = folder->entries()) {
      // The built-in rules load first, so that no other file, however large,
      // leaves them out of the rule set's budget; the others keep the
      // listing's order.
      std::stable_partition(entries->begin(), entries->end(), [](const platform::fs::DirEntry& entry) {
        return entry.name == kDefaultRulesFile;
      });
      for (const platform::fs::DirEntry& entry : *entries) {
        if (extension_of_name(entry.name) != "json") continue;
        const std::filesystem::path path = engine.folder() / entry.name;
        const std::string shown = text::from_path(path);
        auto text = read_rule_text(path, kMaxRuleFileBytes);
        if (!text) {
          log->warn("Failed to read rule file {}: {}", shown, text.error().display());
          continue;
        }
        auto too_large = [&](std::uint64_t bytes, std::uint64_t limit, std::string_view what) {
          if (bytes <= limit) return false;
          log->warn(
              "Failed to load rule file {}: the rule set would be too large ({} bytes of {} with this "
              "file, at most {})",
              shown, bytes, what, limit);
          return true;
        };
        // The size is checked before parsing, so a file over the budget costs no parse.
        const std::uint64_t with_file = file_bytes + text->size();
        if (too_large(with_file, kMaxRuleSetFileBytes, "rule files")) continue;
        auto read = read_rule_file(*text);
        if (!read) {
          log->warn("Failed to parse rule file {}: {}", shown, read.error().display());
          continue;
        }
        const std::uint64_t with_patterns = pattern_bytes + CompiledRules::pattern_bytes(*read);
        if (too_large(with_patterns, kMaxRuleSetPatternBytes, "patterns")) continue;
        // Totals grow only once both checks pass, so a skipped file uses no budget. With a limit
        // of 100 and 60 loaded, a file of 50 is skipped, yet a later one of 40 still fits.
        file_bytes = with_file;
        pattern_bytes = with_patterns;
        log->info("Loaded {} rules from {}", read->size(), shown);
        for (YaraRule& rule : *read) rules.push_back(std::move(rule));
      }
    }
  }
  // Counted before the move below empties the list.
  const std::size_t total = rules.size();
  auto compiled = std::make_shared<const CompiledRules>(CompiledRules::compile(std::move(rules)));
  if (!engine.replace(std::move(compiled))) return;
  log->info("YARA engine loaded {} rules total", total);
}

// The count is read back from the engine, so after a failed swap it is that of the set still in
// place.
std::size_t reload_rules(YaraEngine& engine) {
  load_rules(engine);
  return engine.rule_count();
}

std::optional<RuleMatch> match_rules(const YaraEngine& engine, std::string_view name,
                                     std::span<const std::uint8_t> data) {
  // This local copy keeps the set alive until the match returns.
  const auto rules = engine.snapshot();
  if (!rules) return std::nullopt;
  return (*rules)->match(name, data);
}

}  // namespace app_lib::engine::yara
