// The look-alike test: whether a host name imitates one of the well-known
// brands and public services (a brand named beside scam words or under a
// top-level label scam sites favour, a brand word spelled with look-alike
// letters, or a long brand word misspelled by one letter). Pure, over fixed
// tables; any number of query tasks call it at once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/web_filter.h"

namespace app_lib::web_protection::lookalike {

struct Brand {
  std::string_view name;
  std::span<const std::string_view> keys;
  std::span<const std::string_view> domains;
  Category category;
};

struct LookalikeMatch {
  Sign reason;
  const Brand* brand = nullptr;
};

std::span<const Brand> brands();

std::optional<LookalikeMatch> check(std::string_view host);
bool is_official(std::string_view host);

bool is_scam_rest(const Brand& brand, std::string_view text);
std::optional<std::vector<std::string>> brand_words(const Brand& brand, std::span<const std::string_view> tokens);
bool named_strongly(const Brand& brand, std::span<const std::string_view> tokens);
std::string skeleton(std::string_view text);

// The text with leet spelling folded, byte by byte, written to `out` (room
// for text.size() bytes): "!", "1", "i" and "|" become "l"; "$" and "5" "s";
// "0" "o"; "3" "e"; "4" and "@" "a"; "7" "t"; "8" "b"; "9" "g"; every other
// byte stays. The view of what was written.
std::string_view fold_leet(std::string_view text, char* out);

// A name's letters that look like Latin ones (accented, Greek, Cyrillic,
// full-width) folded to plain ASCII.
std::string fold_confusables(std::string_view text);

// Whether the two texts are one insertion, deletion, change or swap of two
// neighbours apart.
bool one_edit_apart(std::string_view a, std::string_view b);

}  // namespace app_lib::web_protection::lookalike
