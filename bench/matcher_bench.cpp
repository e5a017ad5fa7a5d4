// Throughput of rule matching (MB/s) at 10, 1,000 and 10,000 string patterns on
// contents of 1 KiB to 5 MiB, for the compiled multi-pattern matcher and, at
// 10 patterns, for the plain reference matcher beside it. The patterns are
// random words held in rules of 100 patterns each (condition "any"), the
// contents random text in which no pattern occurs, so every rule is tried.
// BM_CompiledMatcher/script matches the same contents named as scripts.
//
// Hostile rule sets: BM_NestedPatterns matches 2,000 rules whose patterns are
// "a", "aa", ... up to 2,000 letters (plain, or as whole words) against 5 MiB
// of "a", where every position ends every pattern; BM_CompileLargeSet compiles
// hex patterns of random bytes that fill half and all of the rule set's
// pattern limit (kMaxRuleSetPatternBytes).
//
// bench/matcher_compare.sh runs BM_MatchFiles: with CORVANTIS_MATCH_RULES (a
// rule file) and CORVANTIS_MATCH_DIR (a folder of files) set, it matches every
// file of the folder per iteration and writes the names of the files that
// matched, one a line, to CORVANTIS_MATCH_OUT.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/records/rules.h"
#include "engine/rules/compiled.h"
#include "engine/rules/engine.h"
#include "engine/rules/reference.h"

namespace {

using app_lib::engine::yara::CompiledRules;
using app_lib::engine::yara::StringPattern;
using app_lib::engine::yara::YaraRule;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Patterns of 6 to 12 letters from "a".."z"; the contents use only "a".."p"
// and blanks after each 1 to 8 letters, and every pattern holds at least one
// letter from "q".."z", so none occurs.
std::vector<YaraRule> make_rules(std::size_t patterns) {
  std::mt19937 rng(static_cast<std::uint32_t>(patterns));
  std::uniform_int_distribution<int> letter(0, 25), length(6, 12), rare(16, 25);
  std::vector<YaraRule> rules;
  for (std::size_t i = 0; i < patterns; ++i) {
    if (i % 100 == 0) {
      YaraRule rule;
      rule.name = "Bench" + std::to_string(i / 100);
      rule.description = "d";
      rule.severity = "medium";
      rule.threat_type = "Bench";
      rules.push_back(std::move(rule));
    }
    std::string value;
    const int n = length(rng);
    for (int k = 0; k < n; ++k) value += static_cast<char>('a' + letter(rng));
    value[static_cast<std::size_t>(length(rng)) % value.size()] = static_cast<char>('a' + rare(rng));
    StringPattern p;
    p.id = "p" + std::to_string(i);
    p.value = std::move(value);
    rules.back().strings.push_back(std::move(p));
  }
  return rules;
}

const std::string& content(std::size_t size) {
  static std::map<std::size_t, std::string> made;
  auto& text = made[size];
  if (text.empty()) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter(0, 15), word(1, 8);
    text.reserve(size);
    while (text.size() < size) {
      const int n = word(rng);
      for (int k = 0; k < n && text.size() < size; ++k) text += static_cast<char>('a' + letter(rng));
      if (text.size() < size) text += ' ';
    }
  }
  return text;
}

const CompiledRules& compiled(std::size_t patterns) {
  static std::map<std::size_t, CompiledRules> made;
  auto it = made.find(patterns);
  if (it == made.end()) it = made.emplace(patterns, CompiledRules::compile(make_rules(patterns))).first;
  return it->second;
}

// `name` names the content: "sample.js" makes it a script, searched in its
// code text when some rule could fire on it (with no pattern's atom in the
// bytes, the code text is never made).
void BM_CompiledMatcher(benchmark::State& state, const char* name) {
  const auto& rules = compiled(static_cast<std::size_t>(state.range(0)));
  const std::string& data = content(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto hit = rules.match(name, bytes_of(data));
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
  state.counters["table"] = rules.text_is_table() ? 1 : 0;
  state.counters["automata_MB"] = static_cast<double>(rules.automaton_bytes()) / 1e6;
}

void BM_ReferenceMatcher(benchmark::State& state) {
  const auto rules = make_rules(static_cast<std::size_t>(state.range(0)));
  const std::string& data = content(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto hit = app_lib::engine::yara::reference::match_rules(rules, "sample.bin", bytes_of(data));
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

void BM_CompileRules(benchmark::State& state) {
  const auto rules = make_rules(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto made = CompiledRules::compile(rules);
    benchmark::DoNotOptimize(made);
  }
}

std::vector<YaraRule> nested_rules(bool word) {
  std::vector<YaraRule> rules;
  for (std::size_t i = 1; i <= 2000; ++i) {
    YaraRule rule;
    rule.name = "Nested" + std::to_string(i);
    rule.description = "d";
    rule.severity = "medium";
    rule.threat_type = "Bench";
    StringPattern p;
    p.id = "p";
    p.value = std::string(i, 'a');
    p.word = word;
    rule.strings.push_back(std::move(p));
    rules.push_back(std::move(rule));
  }
  return rules;
}

void BM_NestedPatterns(benchmark::State& state) {
  const auto rules = CompiledRules::compile(nested_rules(state.range(0) != 0));
  const std::string data(5u << 20, 'a');
  for (auto _ : state) {
    auto hit = rules.match("sample.bin", bytes_of(data));
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

std::vector<YaraRule> large_rules(std::size_t pattern_bytes) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255), length(4, 64);
  std::vector<YaraRule> rules;
  std::size_t total = 0;
  while (total < pattern_bytes) {
    if (rules.empty() || rules.back().hex_patterns.size() == 100) {
      YaraRule rule;
      rule.name = "Large" + std::to_string(rules.size());
      rule.description = "d";
      rule.severity = "medium";
      rule.threat_type = "Bench";
      rules.push_back(std::move(rule));
    }
    const int n = length(rng);
    std::string hex;
    for (int k = 0; k < n; ++k) hex += fmt::format("{:02x}", byte(rng));
    rules.back().hex_patterns.push_back({"h", std::move(hex)});
    total += static_cast<std::size_t>(n);
  }
  return rules;
}

void BM_CompileLargeSet(benchmark::State& state) {
  const auto rules = large_rules(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto made = CompiledRules::compile(rules);
    benchmark::DoNotOptimize(made);
  }
}

BENCHMARK(BM_NestedPatterns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompileLargeSet)
    ->Arg(app_lib::engine::yara::kMaxRuleSetPatternBytes / 2)
    ->Arg(app_lib::engine::yara::kMaxRuleSetPatternBytes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_CAPTURE(BM_CompiledMatcher, bytes, "sample.bin")
    ->ArgsProduct({{10, 1000, 10000}, {1 << 10, 64 << 10, 1 << 20, 5 << 20}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CompiledMatcher, script, "sample.js")
    ->ArgsProduct({{1000}, {64 << 10, 1 << 20, 5 << 20}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceMatcher)
    ->ArgsProduct({{10}, {1 << 10, 64 << 10, 1 << 20}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileRules)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The side-by-side run of bench/matcher_compare.sh.
void BM_MatchFiles(benchmark::State& state) {
  const char* rules_path = std::getenv("CORVANTIS_MATCH_RULES");
  const char* dir = std::getenv("CORVANTIS_MATCH_DIR");
  std::ifstream in(rules_path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto rules = app_lib::engine::yara::read_rule_file(text);
  if (!rules) {
    state.SkipWithError(rules.error().display().c_str());
    return;
  }
  const auto compiled_rules = CompiledRules::compile(std::move(*rules));
  std::vector<std::pair<std::string, std::string>> files;
  std::int64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    files.emplace_back(entry.path().filename().string(),
                       std::string((std::istreambuf_iterator<char>(file)), {}));
    total += static_cast<std::int64_t>(files.back().second.size());
  }
  std::set<std::string> matched;
  for (auto _ : state) {
    matched.clear();
    for (const auto& [name, data] : files) {
      if (compiled_rules.match(name, bytes_of(data))) matched.insert(name);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * total);
  if (const char* out = std::getenv("CORVANTIS_MATCH_OUT")) {
    std::ofstream list(out, std::ios::trunc);
    for (const auto& name : matched) list << name << '\n';
  }
}

[[maybe_unused]] const bool kFilesRegistered = [] {
  if (std::getenv("CORVANTIS_MATCH_RULES") && std::getenv("CORVANTIS_MATCH_DIR")) {
    benchmark::RegisterBenchmark("BM_MatchFiles", BM_MatchFiles)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
