/*
 * Reduces a raw host name to one lower-case form and tests names against fixed tables. Normalising
 * trims white space and trailing dots, checks and lower-cases the rest in one pass, then refuses
 * local endings. The remaining tests compare bytes as they stand, so they expect a name already in
 * that form. The only shared state is constant.
 */
#include "engine/web_protection/names.h"

#include <algorithm>

namespace app_lib::web_protection {

const std::array<std::string_view, 36> kSharedSuffixes = {
    "co.in",       "net.in",          "org.in",       "firm.in",        "gen.in",        "ind.in",
    "ac.in",       "edu.in",          "res.in",       "gov.in",         "nic.in",        "mil.in",
    "bank.in",     "fin.in",          "co.uk",        "org.uk",         "com.au",        "co.za",
    "com.br",      "com.sg",          "github.io",    "web.app",        "firebaseapp.com", "vercel.app",
    "netlify.app", "pages.dev",       "workers.dev",  "blogspot.com",   "wordpress.com", "000webhostapp.com",
    "herokuapp.com", "glitch.me",     "repl.co",      "weebly.com",     "wixsite.com",   "sites.google.com"};

namespace names_detail {

constexpr std::array<std::string_view, 14> kLocalLabels = {
    "lan",     "home",     "corp",     "arpa",    "test",        "local",     "domain",
    "invalid", "example",  "internal", "intranet", "localdomain", "localhost", "workgroup"};

// `i` must lie within `s`. `len` gets the character's width in bytes, and is written only when the
// answer is true.
bool unicode_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return len = 1, true;
  if (b == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) == 0x85 ||
                                        static_cast<unsigned char>(s[i + 1]) == 0xA0))
    return len = 2, true;
  if (b == 0xE1 && s.substr(i, 3) == "\xE1\x9A\x80") return len = 3, true;
  if (b == 0xE2 && i + 2 < s.size()) {
    const auto c = static_cast<unsigned char>(s[i + 1]);
    const auto d = static_cast<unsigned char>(s[i + 2]);
    // The UTF-8 forms of U+2000 to U+200A, U+2028, U+2029 and U+202F.
    if (c == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return len = 3, true;
    if (c == 0x81 && d == 0x9F) return len = 3, true;
  }
  if (b == 0xE3 && s.substr(i, 3) == "\xE3\x80\x80") return len = 3, true;
  return false;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && unicode_space_at(s, 0, len)) s.remove_prefix(len);
  // Trailing: try the widths a space character can have.
  bool trimmed = true;
  while (!s.empty() && trimmed) {
    trimmed = false;
    for (std::size_t w = 1; w <= 3 && w <= s.size(); ++w) {
      // The width must match exactly, or a space further in would count as trailing: in "a b", w =
      // 2 lands on the space, but its length is 1, so "b" stays.
      if (unicode_space_at(s, s.size() - w, len) && len == w) {
        s.remove_suffix(w);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace names_detail

// Matches the whole name only: "co.uk" is found, "shop.co.uk" is not.
bool is_shared_suffix(std::string_view host) {
  return std::find(kSharedSuffixes.begin(), kSharedSuffixes.end(), host) != kSharedSuffixes.end();
}

// `name` must not view `out`, which is emptied before `name` is read.
bool public_host_into(std::string_view name, std::string& out) {
  out.clear();
  std::string_view s = names_detail::trim_unicode(name);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  // Measured after trimming, so trailing dots do not count towards the 253.
  if (s.empty() || s.size() > 253) return false;
  const auto none = [&] {
    out.clear();
    return false;
  };
  out.assign(s);
  // One pass, lower-casing as it goes: only letters, digits, '-', '_' and
  // dots, at least one dot, never two together, and not digits and dots only.
  bool dot = false;
  bool numeric = true;
  char before = 0;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const bool digit = c >= '0' && c <= '9';
    const bool ok = (c >= 'a' && c <= 'z') || digit || c == '-' || c == '.' || c == '_';
    if (!ok) return none();
    if (c == '.') {
      if (before == '.') return none();
      dot = true;
    } else if (!digit) {
      numeric = false;
    }
    before = c;
  }
  if (!dot || numeric) return none();
  // A dot is certain by now and trailing ones are gone, so `last` is never empty. Only this label
  // decides: "printer.lan" is refused, "lan.example.com" is kept.
  const std::string_view last = std::string_view(out).substr(out.rfind('.') + 1);
  if (std::find(names_detail::kLocalLabels.begin(), names_detail::kLocalLabels.end(), last) !=
      names_detail::kLocalLabels.end())
    return none();
  return true;
}

std::optional<std::string> public_host(std::string_view name) {
  std::string out;
  if (!public_host_into(name, out)) return std::nullopt;
  return out;
}

bool at_or_below(std::string_view host, std::string_view parent) {
  if (host.size() == parent.size()) return host == parent;
  // The dot check keeps "notexample.com" from passing as a child of "example.com": the byte before
  // the suffix is "t". The size test before it keeps the index in range.
  return host.size() > parent.size() && host.ends_with(parent) && host[host.size() - parent.size() - 1] == '.';
}

bool is_self_test_name(std::string_view host) {
  if (!host.starts_with("check-")) return false;
  host.remove_prefix(6);
  std::size_t digits = 0;
  while (digits < host.size() && host[digits] >= '0' && host[digits] <= '9') ++digits;
  if (digits < 1 || digits > 10) return false;
  host.remove_prefix(digits);
  // The size is compared first, so host[0] exists when it is read.
  return host.size() == kTestName.size() + 1 && host[0] == '.' && host.substr(1) == kTestName;
}

}  // namespace app_lib::web_protection
