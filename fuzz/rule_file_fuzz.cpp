// Feeds arbitrary bytes to the rule-file reader. A file that reads is compiled
// and matched against a few contents (the input itself among them) by the
// compiled matcher and by the reference matcher, which must agree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/rules/compiled.h"
#include "engine/rules/reference.h"
#include "records/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rules = app_lib::engine::yara::read_rule_file(text);
  if (!rules || rules->size() > 64) return 0;
  const auto compiled = app_lib::engine::yara::CompiledRules::compile(*rules);
  const std::string_view contents[] = {text, "", "a b A_B 1 \xc3\xa9", std::string_view("a\0b\0", 4)};
  for (std::string_view content : contents) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                              content.size());
    for (std::string_view name : {"f.txt", "f.js", "f.ps1", "f"}) {
      if (compiled.match(name, bytes) != app_lib::engine::yara::reference::match_rules(*rules, name, bytes)) {
        std::abort();
      }
    }
  }
  return 0;
}
