// Small list steps that other subsystems run over their own records: the
// antivirus products of Windows Security's answer, the splitting of texts
// into pieces and words for the look-alike test and the site check, and two
// readings of the watching checks (the known watchers, a key's values as
// texts).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::engine::lists {

struct AntivirusProduct {
  std::string name;
  bool on = false;
  bool operator==(const AntivirusProduct&) const = default;
};

// The PowerShell script that prints one "display name|product state" line per
// antivirus product Windows Security knows.
inline constexpr std::string_view kAntivirusScript =
    "Get-CimInstance -Namespace root/SecurityCenter2 -ClassName AntiVirusProduct | ForEach-Object { "
    "\"$($_.displayName)|$($_.productState)\" }";

// One product per line of "display name|product state". A product is on
// when its state is a decimal number of 32 bits (an optional "+", digits
// only) whose bits 12 to 15 hold 1; lines without "|" are skipped.
std::vector<AntivirusProduct> antivirus_products(std::string_view answer);
// Whether a product state text means on.
bool antivirus_state_on(std::string_view state);

// The text cut at any of the three characters, empty pieces dropped.
std::vector<std::string> split_at_any(std::string_view text, char a, char b, char c);
// The words of the text: runs of letters, digits (ASCII and any Unicode
// letter or number) and ".", empty pieces dropped.
std::vector<std::string> split_words(std::string_view text);

}  // namespace app_lib::engine::lists

namespace app_lib::watching {

// The watcher ids the person marked as known (the setting `watching_known`);
// repeats collapse, an unreadable setting gives none.
std::set<std::string, std::less<>> known_set(db::Database& database);

// Each value of the key as (name, text) in the key's order: a REG_DWORD as its
// number in decimal (empty when it is not 4 bytes), REG_SZ and REG_EXPAND_SZ
// as their text, REG_MULTI_SZ with its strings on lines of their own, any other
// type as empty text. A key whose values cannot be read gives none.
std::vector<std::pair<std::string, std::string>> registry_value_texts(const platform::registry::Key& key);

}  // namespace app_lib::watching
