// Small list steps that other subsystems run over their own records: the
// antivirus products of Windows Security's answer, and the splitting of texts
// into pieces and words for the look-alike test and the site check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app_lib::engine::lists {

struct AntivirusProduct {
  std::string name;
  bool on = false;
  bool operator==(const AntivirusProduct&) const = default;
};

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
