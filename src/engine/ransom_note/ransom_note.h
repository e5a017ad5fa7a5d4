// The ransom-note rule: the fifth built-in rule. A note matches when it claims
// that data was encrypted, makes a demand and says how to get the data back
// (one phrase of each group), names at least one telltale phrase, and does not
// say "ransomware" more than ten times (texts about ransomware are not notes).
#pragma once

#include <string_view>

#include "base/json/error.h"

namespace app_lib::engine::yara {

inline constexpr std::string_view kRansomNoteRuleName = "Ransomware.FileExtension.Warning";

// The rule as one rule-file entry (a JSON object with the keys of a rule).
json::Value ransom_note_rules();

}  // namespace app_lib::engine::yara
