#include "error_report/scrub.h"

#include <array>
#include <optional>
#include <vector>

#include "lib/shared.h"

namespace app_lib::error_report {

namespace {

using U32 = std::u32string;
using V32 = std::u32string_view;

constexpr char32_t kEllipsis = U'\u2026';

// The secret keys of the word rule, in the order they are searched.
constexpr std::array<std::u32string_view, 8> kSecretKeys = {U"password=", U"passwd=", U"secret=",  U"token=",
                                                            U"api_key=",  U"apikey=", U"api-key=", U"code="};
// The same keys by name, for the forms that spread over several words.
constexpr std::array<std::u32string_view, 8> kSecretNames = {U"password", U"passwd", U"secret",  U"token",
                                                             U"api_key",  U"apikey", U"api-key", U"code"};
constexpr std::array<std::u32string_view, 4> kSystemFolders = {U"windows", U"programdata", U"program files",
                                                               U"program files (x86)"};
// The program's own folders below a person's application data: the product
// name and the app identifier.
constexpr std::array<std::u32string_view, 2> kProductFolders = {U"corvantis", U"corvantis-app"};

constexpr V32 kTokenMark = U"[token]";
constexpr V32 kRemovedMark = U"[removed]";
constexpr V32 kEmailMark = U"[email]";

U32 decode(std::string_view text) {
  auto points = text::decode_utf8(text::lossy_utf8(text));
  return points ? std::move(*points) : U32{};
}

std::string encode(V32 text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) text::append_utf8(out, c);
  return out;
}

bool is_ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
bool is_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}
bool is_alnum(char32_t c) {
  return is_ascii_letter(c) || is_digit(c);
}
char32_t lower(char32_t c) {
  return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
}

U32 lowered(V32 text) {
  U32 out(text);
  for (auto& c : out) c = lower(c);
  return out;
}

bool equal_lower(V32 text, V32 lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

bool starts_with_lower(V32 text, std::size_t at, V32 lower_word) {
  return at <= text.size() && text.size() - at >= lower_word.size() &&
         equal_lower(text.substr(at, lower_word.size()), lower_word);
}

template <std::size_t N>
bool one_of(V32 lower_text, const std::array<std::u32string_view, N>& words) {
  for (auto w : words) {
    if (lower_text == w) return true;
  }
  return false;
}

bool is_quote(char32_t c) {
  return c == U'"' || c == U'\'';
}
bool is_blank(char32_t c) {
  return c == U' ' || c == U'\t';
}

// ---- pass 1: words -------------------------------------------------------------

// The word rules after the service token: the numbered token, then the keys.
U32 numbered_or_key(V32 w) {
  if (auto bar = w.find(U'|'); bar != V32::npos) {
    std::size_t d = 0;
    while (d < bar && is_digit(w[bar - 1 - d])) ++d;
    std::size_t a = 0;
    while (bar + 1 + a < w.size() && is_alnum(w[bar + 1 + a])) ++a;
    if (d >= 1 && a >= 20) {
      U32 out(w.substr(0, bar - d));
      out += kTokenMark;
      out += w.substr(bar + 1 + a);
      return out;
    }
  }
  const U32 low = lowered(w);
  for (auto key : kSecretKeys) {
    const auto at = low.find(key);
    if (at == U32::npos) continue;
    std::size_t start = at + key.size();
    std::size_t end;
    if (start < w.size() && is_quote(w[start])) {
      // A quoted value: what lies between the quotes is hidden, the quotes stay.
      const char32_t quote = w[start];
      ++start;
      end = w.find(quote, start);
      if (end == V32::npos) end = w.size();
    } else {
      end = w.find_first_of(U"'\"&", start);
      if (end == V32::npos) end = w.size();
      // Nothing to hide in this word: a value written after a blank is the
      // business of the rule for keys over several words.
      if (end == start) return U32(w);
    }
    U32 out(w.substr(0, start));
    out += kRemovedMark;
    out += w.substr(end);
    return out;
  }
  return U32(w);
}

U32 scrub_secrets32(V32 w) {
  static const U32 prefix = decode(kServiceTokenPrefix);
  U32 out;
  // Each service token in turn; the word rules then see what follows the last.
  for (auto at = w.find(prefix); at != V32::npos; at = w.find(prefix)) {
    std::size_t end = at + prefix.size();
    while (end < w.size() && is_alnum(w[end])) ++end;
    out += w.substr(0, at);
    out += kTokenMark;
    w = w.substr(end);
  }
  out += numbered_or_key(w);
  return out;
}

bool is_auth_scheme(V32 word) {
  return equal_lower(word, U"bearer") || equal_lower(word, U"basic");
}

U32 pass_words(V32 t) {
  struct Piece {
    std::size_t begin, word_end, end;  // the word is [begin, word_end), its white space [word_end, end)
    bool empty() const { return word_end == begin; }
  };
  std::vector<Piece> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (is_white_space(t[i])) {
      pieces.push_back({start, i, i + 1});
      start = i + 1;
    }
  }
  if (start < t.size()) pieces.push_back({start, t.size(), t.size()});

  U32 out;
  out.reserve(t.size());
  auto whole = [&](const Piece& p) { out += t.substr(p.begin, p.end - p.begin); };
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& p = pieces[k];
    const V32 word = t.substr(p.begin, p.word_end - p.begin);
    if (is_auth_scheme(word) && k + 1 < pieces.size()) {
      // The credentials are the next word, however much white space lies between.
      whole(p);
      std::size_t next = k + 1;
      while (next < pieces.size() && pieces[next].empty()) whole(pieces[next++]);
      if (next == pieces.size()) break;
      out += kTokenMark;
      out += t.substr(pieces[next].word_end, pieces[next].end - pieces[next].word_end);
      k = next;
      continue;
    }
    out += scrub_secrets32(word);
    out += t.substr(p.word_end, p.end - p.word_end);
  }
  return out;
}

// ---- pass 2: secret keys over several words -------------------------------------

// At `at`, a secret name followed by its separator: where the value starts.
std::optional<std::size_t> value_after_name(V32 t, std::size_t at, std::size_t name_size) {
  std::size_t i = at + name_size;
  if (i < t.size() && is_quote(t[i])) ++i;  // the closing quote of a JSON key
  while (i < t.size() && is_blank(t[i])) ++i;
  if (i >= t.size() || (t[i] != U':' && t[i] != U'=')) return std::nullopt;
  ++i;
  while (i < t.size() && is_blank(t[i])) ++i;
  return i;
}

bool ends_unquoted_value(char32_t c) {
  return is_white_space(c) || is_quote(c) || c == U'&' || c == U',' || c == U';' || c == U'}' || c == U']' ||
         c == U')' || c == U'<' || c == U'>';
}

// The size of the mark an earlier rule left at `at`; 0 when there is none.
std::size_t mark_size_at(V32 t, std::size_t at) {
  const V32 rest = t.substr(std::min(at, t.size()));
  if (rest.starts_with(kRemovedMark)) return kRemovedMark.size();
  if (rest.starts_with(kTokenMark)) return kTokenMark.size();
  return 0;
}

bool is_mark_at(V32 t, std::size_t at) {
  return mark_size_at(t, at) > 0;
}

// Where an unquoted value that starts at `start` ends.
std::size_t unquoted_end(V32 t, std::size_t start) {
  std::size_t end = start;
  while (end < t.size() && !ends_unquoted_value(t[end])) ++end;
  return end;
}

bool all_letters(V32 text) {
  if (text.empty()) return false;
  for (char32_t c : text) {
    if (!is_ascii_letter(c) && c != U'-') return false;
  }
  return true;
}

// A word as text has it: letters only, all lower case after the first one,
// or all upper case. Mixed case, digits and signs make credentials.
bool is_text_word(V32 word) {
  if (!all_letters(word)) return false;
  bool lower_rest = true, all_upper = true;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const bool upper = word[i] >= U'A' && word[i] <= U'Z';
    if (i > 0 && upper) lower_rest = false;
    if (!upper && word[i] != U'-') all_upper = false;
  }
  return lower_rest || all_upper;
}

constexpr V32 kAuthorization = U"authorization";

// The schemes of an Authorization header written without quotes, whose
// credentials are the word after them.
constexpr std::array<std::u32string_view, 14> kAuthSchemes = {
    U"basic",  U"bearer", U"digest", U"negotiate", U"ntlm",        U"token",         U"hoba",
    U"mutual", U"vapid",  U"apikey", U"sharedkey", U"scram-sha-1", U"scram-sha-256", U"aws4-hmac-sha256"};

// The end of a quoted value that starts just after its opening quote at
// `start` (a backslash escapes the next character); the text's end when it is
// not closed.
std::size_t quoted_end(V32 t, std::size_t start, char32_t quote) {
  std::size_t end = start;
  while (end < t.size() && t[end] != quote) end += (t[end] == U'\\' && end + 1 < t.size()) ? 2 : 1;
  return std::min(end, t.size());
}

// An Authorization header or member whose value starts at `start`: the
// credentials after the scheme word become "[token]" ("Authorization:
// Negotiate [token]", "\"Authorization\":\"Bearer [token]\""), a value without a
// scheme becomes "[removed]". Credentials hidden already stay as they are.
// Writes the value and gives where the walk goes on.
std::size_t hide_authorization(V32 t, std::size_t start, U32& out) {
  if (start < t.size() && is_quote(t[start])) {
    const std::size_t from = start + 1;
    const std::size_t end = quoted_end(t, from, t[start]);
    const V32 inner = t.substr(from, end - from);
    out += t.substr(start, from - start);
    std::size_t scheme = 0;
    while (scheme < inner.size() && (is_ascii_letter(inner[scheme]) || inner[scheme] == U'-')) ++scheme;
    std::size_t creds = scheme;
    while (creds < inner.size() && is_white_space(inner[creds])) ++creds;
    if (scheme > 0 && creds > scheme && creds < inner.size()) {
      out += inner.substr(0, creds);
      out += is_mark_at(inner, creds) ? inner.substr(creds) : V32(kTokenMark);
    } else if (!inner.empty()) {
      out += is_mark_at(inner, 0) ? inner : V32(kRemovedMark);
    }
    return end;
  }
  const std::size_t word_end = unquoted_end(t, start);
  const V32 word = t.substr(start, word_end - start);
  if (word.empty() || is_mark_at(t, start)) return start;
  if (!one_of(lowered(word), kAuthSchemes)) {
    // Words of text ("Authorization: denied", "Failed", "NONE") stay; anything
    // else is taken for credentials written without a scheme.
    if (!is_text_word(word)) {
      out += kRemovedMark;
      return word_end;
    }
    return start;
  }
  std::size_t creds = word_end;
  while (creds < t.size() && is_blank(t[creds])) ++creds;
  const std::size_t creds_end = unquoted_end(t, creds);
  out += t.substr(start, creds - start);
  if (creds == word_end || creds_end == creds || is_mark_at(t, creds)) return creds;
  out += kTokenMark;
  return creds_end;
}

U32 pass_keys(V32 t) {
  U32 out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    if (starts_with_lower(t, i, kAuthorization)) {
      if (auto value = value_after_name(t, i, kAuthorization.size())) {
        out += t.substr(i, *value - i);
        i = hide_authorization(t, *value, out);
        continue;
      }
    }
    std::optional<std::size_t> value;
    for (auto name : kSecretNames) {
      if (starts_with_lower(t, i, name)) {
        value = value_after_name(t, i, name.size());
        if (value) break;
      }
    }
    if (!value) {
      out += t[i++];
      continue;
    }
    std::size_t start = *value;
    // A value that an earlier rule already hid.
    if (const std::size_t mark = mark_size_at(t, start); mark > 0) {
      out += t.substr(i, start + mark - i);
      i = start + mark;
      continue;
    }
    std::size_t end;
    if (start < t.size() && is_quote(t[start])) {
      const char32_t quote = t[start];
      ++start;
      end = quoted_end(t, start, quote);
    } else {
      end = unquoted_end(t, start);
    }
    out += t.substr(i, start - i);
    const V32 found = t.substr(start, end - start);
    out += found.empty() ? found : kRemovedMark;
    i = end;
  }
  return out;
}

// ---- pass 3: credentials in URLs ---------------------------------------------------

bool is_scheme_char(char32_t c) {
  return is_alnum(c) || c == U'+' || c == U'-' || c == U'.';
}

bool ends_authority(char32_t c) {
  return c == U'/' || c == U'?' || c == U'#' || is_white_space(c) || is_quote(c) || c == U'<' || c == U'>';
}

U32 pass_url_credentials(V32 t) {
  U32 out;
  out.reserve(t.size());
  std::size_t copied = 0;
  for (std::size_t at = t.find(U"://"); at != V32::npos; at = t.find(U"://", at + 1)) {
    if (at < copied) continue;
    std::size_t scheme = at;
    while (scheme > copied && is_scheme_char(t[scheme - 1])) --scheme;
    while (scheme < at && !is_ascii_letter(t[scheme])) ++scheme;  // a scheme begins with a letter
    if (scheme == at) continue;
    const std::size_t host = at + 3;
    std::size_t end = host;
    while (end < t.size() && !ends_authority(t[end])) ++end;
    const auto user_end = t.substr(host, end - host).rfind(U'@');
    if (user_end == V32::npos || user_end == 0) continue;
    out += t.substr(copied, host - copied);
    out += kRemovedMark;
    copied = host + user_end;
    at = copied;
  }
  out += t.substr(copied);
  return out;
}

// ---- pass 4: e-mail addresses ------------------------------------------------------

bool is_local_char(char32_t c) {
  return is_alnum(c) || c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-';
}
bool is_domain_char(char32_t c) {
  return is_alnum(c) || c == U'.' || c == U'-';
}

bool is_mail_domain(V32 domain) {
  const auto dot = domain.rfind(U'.');
  if (dot == V32::npos || dot == 0) return false;
  const V32 top = domain.substr(dot + 1);
  if (top.size() < 2) return false;
  for (char32_t c : top) {
    if (!is_ascii_letter(c)) return false;
  }
  return true;
}

U32 pass_email(V32 t) {
  U32 out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] != U'@') {
      out += t[i++];
      continue;
    }
    std::size_t local = 0;
    while (local < out.size() && is_local_char(out[out.size() - 1 - local])) ++local;
    std::size_t end = i + 1;
    while (end < t.size() && is_domain_char(t[end])) ++end;
    while (end > i + 1 && (t[end - 1] == U'.' || t[end - 1] == U'-')) --end;
    if (local > 0 && is_mail_domain(t.substr(i + 1, end - i - 1))) {
      out.resize(out.size() - local);
      out += kEmailMark;
      i = end;
    } else {
      out += U'@';
      ++i;
    }
  }
  return out;
}

// ---- pass 5: URL queries ------------------------------------------------------------

U32 pass_urls(V32 t) {
  U32 out;
  out.reserve(t.size());
  std::size_t i = 0;
  for (;;) {
    const auto http = t.find(U"http://", i);
    const auto https = t.find(U"https://", i);
    const auto at = std::min(http, https);
    if (at == V32::npos) break;
    out += t.substr(i, at - i);
    std::size_t end = at;
    while (end < t.size() && !is_white_space(t[end]) && !is_quote(t[end]) && t[end] != U'<' && t[end] != U'>')
      ++end;
    const V32 url = t.substr(at, end - at);
    out += url.substr(0, url.find_first_of(U"?#"));
    i = end;
  }
  out += t.substr(i);
  return out;
}

// ---- pass 6: file paths ----------------------------------------------------------------

bool is_separator(char32_t c) {
  return c == U'\\' || c == U'/';
}

bool drive_path_at(V32 t, std::size_t i) {
  return i + 2 < t.size() && is_ascii_letter(t[i]) && t[i + 1] == U':' && is_separator(t[i + 2]) &&
         (i == 0 || !is_alnum(t[i - 1]));
}

bool network_path_at(V32 t, std::size_t i) {
  return i + 2 < t.size() && t[i] == U'\\' && t[i + 1] == U'\\' && !is_white_space(t[i + 2]) &&
         t[i + 2] != U'.' && t[i + 2] != U'?';
}

bool is_path_stop(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
    case U'"':
    case U'\'':
    case U'(':
    case U')':
    case U'*':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'|':
      return true;
    default:
      return false;
  }
}

// A home folder on this kind of host: "/home/NAME", where "/home" is not the
// tail of a longer component.
bool home_path_at(V32 t, std::size_t i) {
  constexpr V32 home = U"/home/";
  if (t.substr(i, home.size()) != home || i + home.size() >= t.size()) return false;
  const char32_t first = t[i + home.size()];
  if (first == U'/' || is_white_space(first) || is_path_stop(first)) return false;
  if (i == 0) return true;
  const char32_t before = t[i - 1];
  return !(is_alnum(before) || before == U'_' || before == U'-' || before == U'.' || before == U'~');
}

// Where a path that starts at `from` (after its prefix) ends.
std::size_t path_end(V32 t, std::size_t from, bool home) {
  for (std::size_t j = from; j < t.size(); ++j) {
    const char32_t c = t[j];
    if (is_path_stop(c)) return j;
    if ((c == U';' || c == U',') && (j + 1 == t.size() || is_white_space(t[j + 1]))) return j;
    if (drive_path_at(t, j)) return j;
    // Another absolute path after a blank starts a new path.
    if (home && c == U'/' && is_blank(t[j - 1])) return j;
  }
  return t.size();
}

std::vector<V32> split(V32 path, bool backslash_too) {
  std::vector<V32> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == U'/' || (backslash_too && path[i] == U'\\')) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(path.substr(start));
  return parts;
}

U32 join_from(const std::vector<V32>& parts, std::size_t first, char32_t separator) {
  U32 out;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first) out += separator;
    out += parts[i];
  }
  return out;
}

U32 hint32(V32 path) {
  if (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  const auto last = path.find_last_of(U"\\/");
  const V32 name = last == V32::npos ? path : path.substr(last + 1);
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_white_space(name[end])) ++end;
    const V32 piece = name.substr(start, end - start);
    const auto dot = piece.rfind(U'.');
    if (dot != V32::npos) {
      const V32 ext = piece.substr(dot + 1);
      bool ok = !ext.empty() && ext.size() <= 8;
      for (char32_t c : ext) ok = ok && is_alnum(c);
      if (ok) {
        U32 out = U"(.";
        out += lowered(ext);
        out += U')';
        return out;
      }
    }
    start = end + 1;
  }
  return {};
}

U32 replace_drive_path(V32 path) {
  const auto parts = split(path, true);
  const std::size_t n = parts.size();
  const U32 c1 = lowered(parts[1]);
  U32 out(parts[0]);
  if (c1 == U"users") {
    if (n >= 6 && lowered(parts[3]) == U"appdata" && one_of(lowered(parts[5]), kProductFolders)) {
      out += U"\\Users\\\u2026\\";
      out += join_from(parts, 3, U'\\');
      return out;
    }
    out += U"\\Users\\\u2026";
    if (n >= 5) {
      out += U'\\';
      out += parts[3];
    }
    if (n >= 4) out += U"\\\u2026";
    out += hint32(path);
    return out;
  }
  if (one_of(V32(c1), kSystemFolders)) {
    bool names_users = false;
    for (auto part : parts) names_users = names_users || equal_lower(part, U"users");
    if (!names_users) return U32(path);
  }
  out += U'\\';
  out += kEllipsis;
  out += hint32(path);
  return out;
}

U32 replace_home_path(V32 path) {
  const auto parts = split(path, false);  // "", "home", NAME, ...
  const std::size_t n = parts.size();
  const bool own_data = (n >= 6 && lowered(parts[3]) == U".local" && lowered(parts[4]) == U"share" &&
                         one_of(lowered(parts[5]), kProductFolders)) ||
                        (n >= 5 && (lowered(parts[3]) == U".config" || lowered(parts[3]) == U".cache") &&
                         one_of(lowered(parts[4]), kProductFolders));
  if (own_data) {
    U32 out = U"/home/\u2026/";
    out += join_from(parts, 3, U'/');
    return out;
  }
  U32 out = U"/home/\u2026";
  if (n >= 5) {
    out += U'/';
    out += parts[3];
  }
  if (n >= 4) out += U"/\u2026";
  out += hint32(path);
  return out;
}

U32 pass_paths(V32 t) {
  U32 out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    enum class Kind { None, Drive, Network, Home } kind = Kind::None;
    std::size_t from = 0;
    if (drive_path_at(t, i)) {
      kind = Kind::Drive;
      from = i + 3;
    } else if (network_path_at(t, i)) {
      kind = Kind::Network;
      from = i + 2;
    } else if (home_path_at(t, i)) {
      kind = Kind::Home;
      from = i + 6;
    }
    if (kind == Kind::None) {
      out += t[i++];
      continue;
    }
    const std::size_t end = path_end(t, from, kind == Kind::Home);
    std::size_t kept = end;
    while (kept > from && (is_blank(t[kept - 1]) || t[kept - 1] == U'.')) --kept;
    const V32 path = t.substr(i, kept - i);
    switch (kind) {
      case Kind::Drive:
        out += replace_drive_path(path);
        break;
      case Kind::Network:
        out += U"\\\\\u2026";
        out += hint32(path);
        break;
      case Kind::Home:
        out += replace_home_path(path);
        break;
      case Kind::None:
        break;
    }
    out += t.substr(kept, end - kept);
    i = end;
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool has_content(std::string_view text) {
  for (char32_t c : decode(text)) {
    if (!is_white_space(c)) return true;
  }
  return false;
}

std::string first_chars(std::string_view text, std::size_t chars) {
  U32 points = decode(text);
  if (points.size() > chars) points.resize(chars);
  return encode(points);
}

std::string scrub_secrets(std::string_view word) {
  return encode(scrub_secrets32(decode(word)));
}

std::string extension_hint(std::string_view path) {
  return encode(hint32(decode(path)));
}

std::string scrub(std::string_view text) {
  U32 t = decode(text);
  t = pass_words(t);
  t = pass_keys(t);
  t = pass_url_credentials(t);
  t = pass_email(t);
  t = pass_urls(t);
  t = pass_paths(t);
  return encode(t);
}

}  // namespace app_lib::error_report
