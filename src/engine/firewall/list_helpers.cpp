#include "engine/firewall/list_helpers.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "base/shared.h"
#include "engine/firewall/tools.h"
#include "platform/registry/registry_text.h"
#include "store/db/settings.h"

namespace app_lib::engine::lists {

bool antivirus_state_on(std::string_view state) {
  if (state.starts_with('+')) state.remove_prefix(1);
  if (state.empty() || state.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::uint64_t value = 0;
  for (char c : state) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  return (value & 0xF000) == 0x1000;
}

std::vector<AntivirusProduct> antivirus_products(std::string_view answer) {
  std::vector<AntivirusProduct> out;
  for (auto raw : firewall::output_lines(answer)) {
    auto line = firewall::trim_space(raw);
    auto bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    out.push_back({std::string(line.substr(0, bar)), antivirus_state_on(firewall::trim_space(line.substr(bar + 1)))});
  }
  return out;
}

std::vector<std::string> split_at_any(std::string_view text, char a, char b, char c) {
  std::vector<std::string> out;
  std::string piece;
  for (char ch : text) {
    if (ch == a || ch == b || ch == c) {
      if (!piece.empty()) out.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.push_back(ch);
    }
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    auto len = text::utf8_char_at(text, i, c);
    if (len == 0) len = 1, c = 0xFFFD;
    const bool keep = c == U'.' || u_isalpha(static_cast<UChar32>(c)) ||
                      u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GENERAL_CATEGORY_MASK) & U_GC_N_MASK;
    if (keep) {
      word.append(text.substr(i, len));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
    i += len;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace app_lib::engine::lists

namespace app_lib::watching {

std::set<std::string, std::less<>> known_set(db::Database& database) {
  auto ids = db::sqlite::read_string_list(database, "watching_known");
  return {ids.begin(), ids.end()};
}

std::vector<std::pair<std::string, std::string>> registry_value_texts(const platform::registry::Key& key) {
  namespace reg = platform::registry;
  std::vector<std::pair<std::string, std::string>> out;
  auto values = key.values();
  if (!values) return out;
  for (const auto& v : *values) {
    std::string text;
    if (v.value.type == reg::ValueType::Dword) {
      if (v.value.data.size() == 4) {
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | v.value.data[static_cast<std::size_t>(i)];
        text = std::to_string(n);
      }
    } else if (v.value.type == reg::ValueType::Sz || v.value.type == reg::ValueType::ExpandSz ||
               v.value.type == reg::ValueType::MultiSz) {
      text = reg::value_text(v.value).value_or("");
    }
    out.emplace_back(v.name, std::move(text));
  }
  return out;
}

}  // namespace app_lib::watching
