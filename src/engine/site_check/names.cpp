/*
 * Cleans outside text for display and matches names against a fixed table of interceptors.
 * without_invisible drops invisible characters up to a limit, and cut_80_chars runs it before
 * trimming both ends. known_interceptor takes its own path: it folds the whole name to lower-case
 * words parted by blanks, then searches the table with plain substring tests. The table's match
 * texts must therefore be written in that folded form, or they cannot match.
 */
#include "engine/site_check/names.h"

#include <unicode/uchar.h>

#include "base/shared.h"

namespace app_lib::engine::site_check {

namespace names_detail {

// Tab and newline fall in the first range, so they vanish instead of becoming a blank: "a",
// newline, "b" is shown as "ab".
bool invisible(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

struct Row {
  // Lower case, with only letters, digits, dots and blanks. A blank at the end asks for a whole
  // word: "eset " needs the word to stop there, while "norton" also matches longer words that
  // begin with it.
  std::string_view match;
  std::string_view shown;
  InterceptorKind kind;
};

constexpr InterceptorKind kAv = InterceptorKind::Antivirus;
constexpr InterceptorKind kNet = InterceptorKind::NetworkFilter;
constexpr InterceptorKind kDev = InterceptorKind::DeveloperTool;
constexpr InterceptorKind kUnsafe = InterceptorKind::UnsafeRoot;

// Searched in this order; a match text is found after a blank.
constexpr Row kInterceptors[] = {
    {"avast", "Avast", kAv},
    {"avg ", "AVG", kAv},
    {"kaspersky", "Kaspersky", kAv},
    {"eset ", "ESET", kAv},
    {"bitdefender", "Bitdefender", kAv},
    {"norton", "Norton", kAv},
    {"avira", "Avira", kAv},
    {"bullguard", "BullGuard", kAv},
    {"dr.web", "Dr.Web", kAv},
    {"quick heal", "Quick Heal", kAv},
    {"seqrite", "Seqrite", kAv},
    {"adguard", "AdGuard", kAv},
    {"fortinet", "Fortinet", kNet},
    {"fortigate", "Fortinet", kNet},
    {"zscaler", "Zscaler", kNet},
    {"palo alto", "Palo Alto Networks", kNet},
    {"netskope", "Netskope", kNet},
    {"umbrella", "Cisco Umbrella", kNet},
    {"sophos", "Sophos", kNet},
    {"cyberoam", "Cyberoam", kNet},
    {"sonicwall", "SonicWall", kNet},
    {"watchguard", "WatchGuard", kNet},
    {"fireware", "WatchGuard", kNet},
    {"barracuda", "Barracuda", kNet},
    {"check point", "Check Point", kNet},
    {"forcepoint", "Forcepoint", kNet},
    {"websense", "Forcepoint", kNet},
    {"blue coat", "Blue Coat", kNet},
    {"pfsense", "pfSense", kNet},
    {"untangle", "Untangle", kNet},
    {"securly", "Securly", kNet},
    {"lightspeed", "Lightspeed", kNet},
    {"gateway ca cloudflare", "Cloudflare Gateway", kNet},
    {"mitmproxy", "mitmproxy", kDev},
    {"fiddler", "Fiddler", kDev},
    {"charles proxy", "Charles Proxy", kDev},
    {"portswigger", "Burp Suite", kDev},
    {"proxyman", "Proxyman", kDev},
    {"http toolkit", "HTTP Toolkit", kDev},
    {"zed attack proxy", "ZAP", kDev},
    {"superfish", "Superfish", kUnsafe},
    {"edellroot", "eDellRoot", kUnsafe},
    {"privdog", "PrivDog", kUnsafe},
};

// Uses the Unicode property, so a no-break space (U+00A0) is trimmed as well as an ASCII blank.
bool white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

}  // namespace names_detail

std::string without_invisible(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  const std::string valid = text::lossy_utf8(text);
  std::size_t i = 0;
  // Only kept characters count towards the limit, so a run of invisible ones cannot use it up.
  while (i < valid.size() && kept < limit) {
    char32_t c = 0;
    std::size_t n = text::utf8_char_at(valid, i, c);
    if (n == 0) {
      // Nothing could be read here; stepping one byte on keeps the loop from standing still.
      ++i;
      continue;
    }
    if (!names_detail::invisible(c)) {
      out.append(valid, i, n);
      ++kept;
    }
    i += n;
  }
  return out;
}

std::string cut_80_chars(std::string_view text) {
  // The cut comes before the trim, so blanks at the start use up part of the 80: 5 blanks and 100
  // letters leave 75 letters.
  const std::string kept = without_invisible(text, 80);
  auto chars = text::decode_utf8(kept);
  if (!chars) return kept;
  std::size_t begin = 0, end = chars->size();
  while (begin < end && names_detail::white_space((*chars)[begin])) ++begin;
  while (end > begin && names_detail::white_space((*chars)[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) text::append_utf8(out, (*chars)[i]);
  return out;
}

std::optional<Interceptor> known_interceptor(std::string_view name) {
  auto lowered = text::decode_utf8(text::lower_case(name));
  if (!lowered) return std::nullopt;
  // The search puts a blank before each match text, so this one lets the first word of the name
  // match.
  std::string folded = " ";
  for (char32_t c : *lowered) {
    const bool keep = c == U'.' || u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c));
    if (keep) {
      text::append_utf8(folded, c);
    } else {
      folded.push_back(' ');
    }
  }
  // Lets a match text that ends in a blank be found at the end of a name: "AVG" folds to " avg ",
  // which holds " avg ".
  folded.push_back(' ');
  for (const auto& row : names_detail::kInterceptors) {
    if (folded.find(" " + std::string(row.match)) != std::string::npos) {
      return Interceptor{std::string(row.shown), row.kind};
    }
  }
  return std::nullopt;
}

}  // namespace app_lib::engine::site_check
