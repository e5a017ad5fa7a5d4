// The program's own rules, written as the rule file "default_rules.json" into
// the rules folder, with the marker ".rules_version" naming the version of the
// built-in set that the file holds.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/json/error.h"
#include "base/records/rules.h"

namespace app_lib::engine::yara {

class YaraEngine;

inline constexpr std::string_view kDefaultRulesFile = "default_rules.json";
inline constexpr std::string_view kRulesVersionFile = ".rules_version";
inline constexpr std::string_view kRulesVersion = "8";

// The 68-character text of the standard anti-malware test file.
inline constexpr std::string_view kEicarText =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// The built-in rules in their order, as the JSON values written to the file.
std::vector<json::Value> default_rule_values();

// The text of "default_rules.json": the rules pretty-printed with an indent of
// two, keys of every object in byte order, no line end after the last bracket.
std::string default_rules_text();

// Writes "default_rules.json" and then ".rules_version" when the file cannot
// be described or the marker does not read "6" (white space around it aside).
// Problems are logged; the engine goes on.
void write_default_rules(const YaraEngine& engine);

}  // namespace app_lib::engine::yara
