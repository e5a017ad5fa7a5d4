// Feeds arbitrary bytes to the rule-file reader. A file that reads is compiled
// and matched against a few contents (the input itself among them) by the
// compiled matcher without a check limit and by the reference matcher, which
// must agree; with the default limit and with none to spend, whatever rule
// the compiled matcher answers must fire in the reference too. A file within
// the rule set's pattern limit compiles whatever it holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/records/rules.h"
#include "engine/rules/compiled.h"
#include "engine/rules/engine.h"
#include "engine/rules/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rules = app_lib::engine::yara::read_rule_file(text);
  if (!rules || rules->size() > 64) return 0;
  using app_lib::engine::yara::CompiledRules;
  if (CompiledRules::pattern_bytes(*rules) > app_lib::engine::yara::kMaxRuleSetPatternBytes) return 0;
  CompiledRules::Options unlimited, starved;
  unlimited.checks_per_byte = unlimited.checks_allowance = UINT64_MAX;
  starved.checks_per_byte = starved.checks_allowance = 0;
  const auto compiled = CompiledRules::compile(*rules, unlimited);
  const CompiledRules limited[] = {CompiledRules::compile(*rules), CompiledRules::compile(*rules, starved)};
  const std::string_view contents[] = {text, "", "a b A_B 1 \xc3\xa9", std::string_view("a\0b\0", 4),
                                       "<p>a<b>b</b>&amp;<script>c</script><!-- d --></p>"};
  for (std::string_view content : contents) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                              content.size());
    for (std::string_view name : {"f.txt", "f.js", "f.ps1", "f.html", "f"}) {
      if (compiled.match(name, bytes) != app_lib::engine::yara::reference::match_rules(*rules, name, bytes)) {
        std::abort();
      }
      for (const CompiledRules& matcher : limited) {
        const auto got = matcher.match(name, bytes);
        if (!got) continue;
        const bool fires = std::any_of(rules->begin(), rules->end(), [&](const auto& r) {
          return r.name == got->name &&
                 app_lib::engine::yara::reference::match_rules(std::span(&r, 1), name, bytes);
        });
        if (!fires) std::abort();
      }
    }
  }
  return 0;
}
