#include "net/error_report/scrub.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "base/shared.h"
#include "platform/fs/user_access.h"

namespace app_lib::error_report {

namespace {

using U32 = std::u32string;
using V32 = std::u32string_view;

constexpr char32_t kEllipsis = U'\u2026';

// The secret keys of the word rule, in the order they are searched.
constexpr std::array<std::u32string_view, 8> kSecretKeys = {U"password=", U"passwd=", U"secret=",  U"token=",
                                                            U"api_key=",  U"apikey=", U"api-key=", U"code="};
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
// A letter or digit of another script: anything past ASCII that is neither
// white space, general punctuation, the ellipsis of the marks nor the
// replacement character.
bool is_other_letter(char32_t c) {
  return c >= 0xA0 && !is_white_space(c) && !(c >= 0x2000 && c <= 0x206F) && c != 0xFFFD;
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

// ---- pass 0: private keys ------------------------------------------------------

// The body of a private key written as PEM ("-----BEGIN RSA PRIVATE
// KEY-----" and its lines): what follows the BEGIN line up to the END line,
// or to the text's end when there is none, becomes "[removed]"; the white
// space around it and both lines stay.
U32 pass_private_keys(V32 t) {
  constexpr V32 kBegin = U"-----BEGIN ";
  constexpr V32 kPrivateKey = U"PRIVATE KEY-----";
  constexpr V32 kEnd = U"-----END ";
  U32 out;
  std::size_t copied = 0;
  for (auto at = t.find(kBegin); at != V32::npos; at = t.find(kBegin, at + 1)) {
    if (at < copied) continue;
    // The label runs to the line's end: "RSA PRIVATE KEY", "ENCRYPTED PRIVATE KEY".
    const auto line_end = std::min(t.find_first_of(U"\r\n", at), t.size());
    const auto label = t.substr(at, line_end - at).find(kPrivateKey);
    if (label == V32::npos) continue;
    std::size_t body = at + label + kPrivateKey.size();
    std::size_t end = std::min(t.find(kEnd, body), t.size());
    out += t.substr(copied, body - copied);
    while (body < end && is_white_space(t[body])) out += t[body++];
    std::size_t kept = end;
    while (kept > body && is_white_space(t[kept - 1])) --kept;
    if (kept > body) out += kRemovedMark;
    copied = kept;
    at = end;
  }
  out += t.substr(copied);
  return out;
}

// ---- pass 1: words -------------------------------------------------------------

// The tokens services hand out, each known by its prefix: what may follow
// the prefix and how much of it makes a token. A code host's ("ghp_" and 20
// or more letters, digits and "_"), a code host's personal access token
// ("glpat-" and 20 or more letters, digits, "_" and "-"), a chat service's bot
// and user tokens ("xoxb-", "xoxp-" ... and 10 or more letters, digits and
// "-"), a cloud's access key id ("AKIA" or "ASIA" and exactly 16
// upper-case letters and digits), and the API keys of AI and payment
// services ("sk-" and 20 or more letters, digits, "_" and "-", as in
// "sk-proj-..."; "sk_", "pk_" or "rk_" and 20 or more letters, digits and
// "_", as in "sk_live_...").
struct TokenKind {
  std::u32string_view prefix;
  bool (*allowed)(char32_t);
  std::size_t least;
  bool exact;  // exactly `least` characters, and no letter or digit after them
};
bool is_word_char(char32_t c) {
  return is_alnum(c) || c == U'_';
}
bool is_word_or_dash(char32_t c) {
  return is_word_char(c) || c == U'-';
}
bool is_alnum_or_dash(char32_t c) {
  return is_alnum(c) || c == U'-';
}
bool is_upper_or_digit(char32_t c) {
  return (c >= U'A' && c <= U'Z') || is_digit(c);
}
constexpr std::array<TokenKind, 19> kTokenKinds = {{
    {U"ghp_", is_word_char, 20, false},      {U"gho_", is_word_char, 20, false},
    {U"ghu_", is_word_char, 20, false},      {U"ghs_", is_word_char, 20, false},
    {U"ghr_", is_word_char, 20, false},      {U"glpat-", is_word_or_dash, 20, false},
    {U"xoxb-", is_alnum_or_dash, 10, false}, {U"xoxp-", is_alnum_or_dash, 10, false},
    {U"xoxa-", is_alnum_or_dash, 10, false}, {U"xoxr-", is_alnum_or_dash, 10, false},
    {U"xoxs-", is_alnum_or_dash, 10, false}, {U"xoxe-", is_alnum_or_dash, 10, false},
    {U"xapp-", is_alnum_or_dash, 10, false}, {U"AKIA", is_upper_or_digit, 16, true},
    {U"ASIA", is_upper_or_digit, 16, true},  {U"sk-", is_word_or_dash, 20, false},
    {U"sk_", is_word_char, 20, false},       {U"pk_", is_word_char, 20, false},
    {U"rk_", is_word_char, 20, false},
}};

// Where the token of `kind` that starts at `i` ends; `i` when there is none.
std::size_t token_end(V32 w, std::size_t i, const TokenKind& kind) {
  if (!w.substr(i).starts_with(kind.prefix)) return i;
  const std::size_t from = i + kind.prefix.size();
  std::size_t j = from;
  while (j < w.size() && kind.allowed(w[j]) && (!kind.exact || j - from < kind.least)) ++j;
  if (j - from < kind.least) return i;
  if (kind.exact && j < w.size() && is_alnum(w[j])) return i;
  return j;
}

// The word with each service's token in it made "[token]".
U32 hide_host_tokens(V32 w) {
  U32 out;
  std::size_t i = 0;
  while (i < w.size()) {
    std::size_t end = i;
    if (i == 0 || !(is_alnum(w[i - 1]) || w[i - 1] == U'_')) {
      for (const auto& kind : kTokenKinds) {
        end = token_end(w, i, kind);
        if (end > i) break;
      }
    }
    if (end > i) {
      out += kTokenMark;
      i = end;
    } else {
      out += w[i++];
    }
  }
  return out;
}

// Where the value after a secret key written in the lower-cased word `low`
// begins: after "key=" or its percent-encoded form "key%3D" (a query inside
// a URL), and after the ">" of "key=>". None when the key is not there.
std::optional<std::size_t> after_key(V32 low, V32 key) {
  const V32 name = key.substr(0, key.size() - 1);  // the key without its "="
  for (auto at = low.find(name); at != V32::npos; at = low.find(name, at + 1)) {
    std::size_t start = at + name.size();
    if (low.substr(start).starts_with(U"=")) {
      ++start;
    } else if (low.substr(start).starts_with(U"%3d")) {
      start += 3;
    } else {
      continue;
    }
    if (start < low.size() && low[start] == U'>') ++start;
    return start;
  }
  return std::nullopt;
}

// Whether the next field of a query ("&name=", its "=" also as "%3D")
// begins at the "&" at `amp`: only then does an "&" end a secret's value;
// otherwise it is the value's own ("Tr0ub4dor&3").
bool field_follows(V32 t, std::size_t amp) {
  std::size_t i = amp + 1;
  while (i < t.size() && (is_alnum(t[i]) || t[i] == U'_' || t[i] == U'-' || t[i] == U'.')) ++i;
  if (i == amp + 1) return false;
  return t.substr(i).starts_with(U"=") || lowered(t.substr(i, 3)) == U"%3d";
}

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
    const auto found = after_key(low, key);
    if (!found) continue;
    std::size_t start = *found;
    std::size_t end;
    if (start < w.size() && is_quote(w[start])) {
      // A quoted value: what lies between the quotes is hidden, the quotes stay.
      const char32_t quote = w[start];
      ++start;
      end = w.find(quote, start);
      if (end == V32::npos) end = w.size();
    } else {
      end = w.find_first_of(U"'\"&", start);
      while (end != V32::npos && w[end] == U'&' && !field_follows(w, end))
        end = w.find_first_of(U"'\"&", end + 1);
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
  out += numbered_or_key(hide_host_tokens(w));
  return out;
}

bool is_auth_scheme(V32 word) {
  return equal_lower(word, U"bearer") || equal_lower(word, U"basic");
}

// A word that ends in "Bearer" or "Basic" after punctuation ("\"Bearer",
// "(Bearer", "Bearer:"): the word after it is the credentials.
bool ends_in_auth_scheme(V32 word) {
  if (!word.empty() && (word.back() == U':' || word.back() == U'=')) word.remove_suffix(1);
  for (V32 scheme : {V32(U"bearer"), V32(U"basic")}) {
    if (word.size() < scheme.size() || !equal_lower(word.substr(word.size() - scheme.size()), scheme))
      continue;
    if (word.size() == scheme.size() || !is_alnum(word[word.size() - scheme.size() - 1])) return true;
  }
  return false;
}

bool opens(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'(' || c == U'[' || c == U'{' || c == U'<';
}
bool closes(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'}' || c == U'>' || c == U',' ||
         c == U';' || c == U'\\';
}

// The credentials word: what opens it and what closes it stay, the rest is
// "[token]"; none when nothing is left between them.
std::optional<U32> hidden_credentials(V32 word) {
  std::size_t begin = 0;
  while (begin < word.size() && opens(word[begin])) ++begin;
  std::size_t end = begin;
  while (end < word.size() && !closes(word[end])) ++end;
  if (end == begin) return std::nullopt;
  U32 out(word.substr(0, begin));
  out += kTokenMark;
  out += word.substr(end);
  return out;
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
    if ((is_auth_scheme(word) || ends_in_auth_scheme(word)) && k + 1 < pieces.size()) {
      // The credentials are the next word, however much white space lies between.
      std::size_t next = k + 1;
      while (next < pieces.size() && pieces[next].empty()) ++next;
      if (next < pieces.size()) {
        const Piece& creds = pieces[next];
        auto hidden = hidden_credentials(t.substr(creds.begin, creds.word_end - creds.begin));
        if (hidden || is_auth_scheme(word)) {
          out += scrub_secrets32(word);
          out += t.substr(p.word_end, p.end - p.word_end);
          for (std::size_t blank = k + 1; blank < next; ++blank) whole(pieces[blank]);
          out += hidden ? *hidden : U32(kTokenMark);
          out += t.substr(creds.word_end, creds.end - creds.word_end);
          k = next;
          continue;
        }
      } else if (is_auth_scheme(word)) {
        for (std::size_t rest = k; rest < pieces.size(); ++rest) whole(pieces[rest]);
        break;
      }
    }
    out += scrub_secrets32(word);
    out += t.substr(p.word_end, p.end - p.word_end);
  }
  return out;
}

// ---- pass 2: secret keys over several words -------------------------------------

bool is_key_char(char32_t c) {
  return is_alnum(c) || c == U'_' || c == U'-' || c == U'.';
}

// The words of a key, lower-cased: split at "_", "-" and "." and where a
// lower-case letter or digit meets an upper-case one ("accessToken",
// "SECRET_KEY", "X-Api-Key").
std::vector<U32> key_words(V32 key) {
  std::vector<U32> words(1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char32_t c = key[i];
    if (c == U'_' || c == U'-' || c == U'.') {
      words.emplace_back();
      continue;
    }
    const bool upper = c >= U'A' && c <= U'Z';
    if (upper && i > 0 && ((key[i - 1] >= U'a' && key[i - 1] <= U'z') || is_digit(key[i - 1])) &&
        !words.back().empty())
      words.emplace_back();
    words.back() += lower(c);
  }
  std::erase_if(words, [](const U32& w) { return w.empty(); });
  return words;
}

// What a key's value is hidden as.
enum class SecretKind { None, Removed, Token, Authorization, Cookie };

// Words that make a key secret wherever they stand in it, and the longer ones
// that also do at the end of a word ("userpassword", "accesstoken").
constexpr std::array<std::u32string_view, 11> kSecretWords = {
    U"password", U"passwd", U"pwd",  U"pass",       U"passphrase", U"secret",
    U"token",    U"apikey", U"code", U"credential", U"credentials"};
constexpr std::array<std::u32string_view, 6> kSecretEndings = {U"password", U"passwd", U"passphrase",
                                                               U"secret",   U"token",  U"apikey"};
// A "key" after one of these words is a secret key ("private_key", "ApiKey").
constexpr std::array<std::u32string_view, 10> kKeyKinds = {U"private", U"secret",    U"access", U"api",
                                                           U"client",  U"signing",   U"master", U"session",
                                                           U"auth",    U"encryption"};

SecretKind secret_kind(V32 key) {
  const auto words = key_words(key);
  SecretKind kind = SecretKind::None;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const U32& w = words[i];
    if (w == U"authorization") return SecretKind::Authorization;
    if (w == U"cookie") return SecretKind::Cookie;
    if (w == U"bearer") kind = SecretKind::Token;
    if (kind != SecretKind::None) continue;
    bool secret =
        one_of(V32(w), kSecretWords) || (w == U"key" && i > 0 && one_of(V32(words[i - 1]), kKeyKinds));
    for (auto ending : kSecretEndings)
      secret = secret || (w.size() > ending.size() && V32(w).ends_with(ending));
    if (secret) kind = SecretKind::Removed;
  }
  return kind;
}

// A quoted value at `at`: a quote, or a backslash and a double quote as in
// JSON written inside a JSON text. Its inner text runs to the closing quote of
// the same kind (a backslash escapes the next character in a plain quote), or
// to the text's end.
struct Quoted {
  std::size_t inner_begin, inner_end;
};
std::optional<Quoted> quoted_at(V32 t, std::size_t at) {
  if (at >= t.size()) return std::nullopt;
  if (is_quote(t[at])) {
    const char32_t quote = t[at];
    std::size_t end = at + 1;
    while (end < t.size() && t[end] != quote) end += (t[end] == U'\\' && end + 1 < t.size()) ? 2 : 1;
    return Quoted{at + 1, std::min(end, t.size())};
  }
  if (t[at] == U'\\' && at + 1 < t.size() && t[at + 1] == U'"') {
    const auto end = t.find(U"\\\"", at + 2);
    return Quoted{at + 2, end == V32::npos ? t.size() : end};
  }
  return std::nullopt;
}

// At `at`, a key of `name_size` characters followed by its separator (after
// the closing quote of a JSON key, if any): where the value starts.
std::optional<std::size_t> value_after_name(V32 t, std::size_t at, std::size_t name_size) {
  std::size_t i = at + name_size;
  if (i < t.size() && is_quote(t[i])) {
    ++i;  // the closing quote of a JSON key
  } else if (i + 1 < t.size() && t[i] == U'\\' && t[i + 1] == U'"') {
    i += 2;  // the same, escaped
  }
  const std::size_t name_end = i;
  while (i < t.size() && is_blank(t[i])) ++i;
  if (i < t.size() && (t[i] == U':' || t[i] == U'=')) {
    ++i;
    if (t[i - 1] == U'=' && i < t.size() && t[i] == U'>') ++i;  // "key => value"
  } else if (i == name_end || t.substr(name_end, i - name_end).find(U'\t') == V32::npos || i >= t.size() ||
             t[i] == U'\n' || t[i] == U'\r') {
    return std::nullopt;  // only a tab separates a key from its value without a sign
  }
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

// Where an unquoted word that starts at `start` ends.
std::size_t unquoted_end(V32 t, std::size_t start) {
  std::size_t end = start;
  while (end < t.size() && !ends_unquoted_value(t[end])) ++end;
  return end;
}

// Whether a key and its separator follow the white space at `at` ("... user:
// ann"): the next field begins there.
bool next_field_at(V32 t, std::size_t at) {
  std::size_t i = at;
  while (i < t.size() && is_white_space(t[i])) ++i;
  const std::size_t key = i;
  while (i < t.size() && is_key_char(t[i])) ++i;
  if (i == key) return false;
  while (i < t.size() && is_blank(t[i])) ++i;
  return i < t.size() && (t[i] == U':' || t[i] == U'=');
}

// Where a secret's unquoted value that starts at `start` ends: it may hold
// several words, and runs to the line's end, a quote, a sign that ends a field
// or the next "key:" of the text; a cookie runs to the line's end or a quote.
// Trailing white space and full stops are left out.
std::size_t secret_value_end(V32 t, std::size_t start, bool whole_line) {
  std::size_t end = start;
  for (; end < t.size(); ++end) {
    const char32_t c = t[end];
    if (c == U'\n' || c == U'\r' || is_quote(c)) break;
    if (whole_line) continue;
    if (c == U'&') {
      if (field_follows(t, end)) break;
      continue;
    }
    if (c == U',' || c == U';' || c == U'}' || c == U']' || c == U')' || c == U'<' || c == U'>') break;
    if (is_white_space(c) && next_field_at(t, end)) break;
  }
  while (end > start && (is_white_space(t[end - 1]) || t[end - 1] == U'.')) --end;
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

// The schemes of an Authorization header written without quotes, whose
// credentials are the word after them.
constexpr std::array<std::u32string_view, 14> kAuthSchemes = {
    U"basic",  U"bearer", U"digest", U"negotiate", U"ntlm",        U"token",         U"hoba",
    U"mutual", U"vapid",  U"apikey", U"sharedkey", U"scram-sha-1", U"scram-sha-256", U"aws4-hmac-sha256"};

// Whether the credentials word [begin, end) starts a list of "name=value"
// ("username=\"ann\"", "realm=x,"), not a base64 text that ends in "=".
bool is_parameter_list(V32 t, std::size_t begin, std::size_t end) {
  const V32 word = t.substr(begin, end - begin);
  const auto sign = word.find(U'=');
  if (sign == V32::npos || sign == 0) return false;
  if (sign + 1 < word.size()) return word[sign + 1] != U'=';
  return end < t.size() && is_quote(t[end]);
}

// An Authorization header or member whose value starts at `start`: the
// credentials after the scheme word become "[token]" ("Authorization:
// Negotiate [token]", "\"Authorization\":\"Bearer [token]\""), a value without a
// scheme becomes "[removed]". Credentials hidden already stay as they are.
// Writes the value and gives where the walk goes on.
std::size_t hide_authorization(V32 t, std::size_t start, U32& out) {
  if (auto quoted = quoted_at(t, start)) {
    const V32 inner = t.substr(quoted->inner_begin, quoted->inner_end - quoted->inner_begin);
    out += t.substr(start, quoted->inner_begin - start);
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
    return quoted->inner_end;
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
  std::size_t creds_end = unquoted_end(t, creds);
  out += t.substr(start, creds - start);
  if (creds == word_end || creds_end == creds || is_mark_at(t, creds)) return creds;
  // Credentials written as a list of "name=value" (a digest with its user
  // name, realm and response) run to the header's end.
  if (is_parameter_list(t, creds, creds_end)) {
    creds_end = t.find_first_of(U"\r\n", creds);
    if (creds_end == V32::npos) creds_end = t.size();
    while (creds_end > creds && is_white_space(t[creds_end - 1])) --creds_end;
  }
  out += kTokenMark;
  return creds_end;
}

V32 mark_of(SecretKind kind) {
  return kind == SecretKind::Token ? kTokenMark : kRemovedMark;
}

// The value of a secret key that starts at `start`, hidden as its kind says:
// inside its quotes when it is quoted. Writes it and gives where the walk
// goes on.
std::size_t hide_value(V32 t, std::size_t start, SecretKind kind, U32& out) {
  if (const std::size_t mark = mark_size_at(t, start); mark > 0) {
    out += t.substr(start, mark);
    return start + mark;
  }
  if (auto quoted = quoted_at(t, start)) {
    out += t.substr(start, quoted->inner_begin - start);
    const V32 inner = t.substr(quoted->inner_begin, quoted->inner_end - quoted->inner_begin);
    out += inner.empty() || is_mark_at(inner, 0) ? inner : mark_of(kind);
    return quoted->inner_end;
  }
  const std::size_t end = secret_value_end(t, start, kind == SecretKind::Cookie);
  if (end > start) out += mark_of(kind);
  return end;
}

// An element "<Name>value</Name>" whose name is a secret key at `at`: the
// value becomes a mark. None when there is no such element there.
std::optional<std::size_t> hide_element(V32 t, std::size_t at, U32& out) {
  std::size_t name_end = at + 1;
  while (name_end < t.size() && is_key_char(t[name_end])) ++name_end;
  if (name_end == at + 1 || name_end >= t.size() || t[name_end] != U'>') return std::nullopt;
  const SecretKind kind = secret_kind(t.substr(at + 1, name_end - at - 1));
  if (kind == SecretKind::None) return std::nullopt;
  const std::size_t from = name_end + 1;
  std::size_t end = from;
  while (end < t.size() && t[end] != U'<' && t[end] != U'\n' && t[end] != U'\r') ++end;
  if (end == from || is_mark_at(t, from)) return std::nullopt;
  out += t.substr(at, from - at);
  out += mark_of(kind);
  return end;
}

U32 pass_keys(V32 t) {
  U32 out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] == U'<') {
      if (auto next = hide_element(t, i, out)) {
        i = *next;
        continue;
      }
    }
    if (!is_key_char(t[i]) || (i > 0 && is_key_char(t[i - 1]))) {
      out += t[i++];
      continue;
    }
    std::size_t key_end = i;
    while (key_end < t.size() && is_key_char(t[key_end])) ++key_end;
    const SecretKind kind = secret_kind(t.substr(i, key_end - i));
    const auto value = kind == SecretKind::None ? std::nullopt : value_after_name(t, i, key_end - i);
    if (!value) {
      out += t.substr(i, key_end - i);
      i = key_end;
      continue;
    }
    out += t.substr(i, *value - i);
    i = kind == SecretKind::Authorization ? hide_authorization(t, *value, out)
                                          : hide_value(t, *value, kind, out);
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

// Letters of other scripts count in addresses as ASCII letters do
// ("jürgen@exämple.de").
bool is_local_char(char32_t c) {
  return is_alnum(c) || is_other_letter(c) || c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-';
}
bool is_domain_char(char32_t c) {
  return is_alnum(c) || is_other_letter(c) || c == U'.' || c == U'-';
}

bool is_mail_domain(V32 domain) {
  const auto dot = domain.rfind(U'.');
  if (dot == V32::npos || dot == 0) return false;
  const V32 top = domain.substr(dot + 1);
  if (top.size() < 2) return false;
  for (char32_t c : top) {
    if (!is_ascii_letter(c) && !is_other_letter(c)) return false;
  }
  return true;
}

// The length of an at sign at `i`: 1 for "@", 3 for its percent-encoded form
// "%40" (an address in a URL's path); 0 for anything else.
std::size_t at_sign_at(V32 t, std::size_t i) {
  if (t[i] == U'@') return 1;
  if (t[i] == U'%' && i + 2 < t.size() && t[i + 1] == U'4' && t[i + 2] == U'0') return 3;
  return 0;
}

// The domain of an account written "name@CORP": 2 to 15 upper-case letters
// and digits with a letter among them and no dot ("user@localhost" in lower
// case is a host, not a domain).
bool is_account_domain(V32 domain) {
  if (domain.size() < 2 || domain.size() > 15) return false;
  bool letter = false;
  for (char32_t c : domain) {
    if (!((c >= U'A' && c <= U'Z') || is_digit(c))) return false;
    letter = letter || is_ascii_letter(c);
  }
  return letter;
}

U32 pass_email(V32 t) {
  U32 out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t at = at_sign_at(t, i);
    if (at == 0) {
      out += t[i++];
      continue;
    }
    std::size_t local = 0;
    while (local < out.size() && is_local_char(out[out.size() - 1 - local])) ++local;
    const std::size_t domain = i + at;
    std::size_t end = domain;
    while (end < t.size() && is_domain_char(t[end])) ++end;
    while (end > domain && (t[end - 1] == U'.' || t[end - 1] == U'-')) --end;
    if (local > 0 && is_mail_domain(t.substr(domain, end - domain))) {
      out.resize(out.size() - local);
      out += kEmailMark;
      i = end;
    } else if (local > 0 && is_account_domain(t.substr(domain, end - domain))) {
      // "name@CORP": an account of a domain, which keeps its domain.
      out.resize(out.size() - local);
      out += kEllipsis;
      out += t.substr(i, end - i);
      i = end;
    } else {
      out += t[i++];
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

bool starts_apart(V32 t, std::size_t i);

// The length of a percent-encoded separator ("%5C", "%2F") at `i`, or 0.
std::size_t encoded_separator_at(V32 t, std::size_t i) {
  if (t.size() - i < 3 || t[i] != U'%') return 0;
  const V32 code = t.substr(i + 1, 2);
  return equal_lower(code, U"5c") || equal_lower(code, U"2f") ? 3 : 0;
}

// A drive path: a letter, a colon and a separator, apart from the word
// before it; glued to a word ("x2C:\Users") when a backslash follows the
// colon, which no URL or time of day writes.
bool drive_path_at(V32 t, std::size_t i) {
  if (!(i + 2 < t.size() && is_ascii_letter(t[i]) && t[i + 1] == U':')) return false;
  const bool encoded = encoded_separator_at(t, i + 2) > 0;
  if (!is_separator(t[i + 2]) && !encoded) return false;
  const bool backslash = t[i + 2] == U'\\' || (encoded && lower(t[i + 4]) == U'c');
  return i == 0 || !is_alnum(t[i - 1]) || backslash;
}

// "C:Users\name": a path relative to a drive's current folder, a letter, a
// colon and a name that a backslash follows.
bool relative_drive_path_at(V32 t, std::size_t i) {
  if (i + 3 >= t.size() || !is_ascii_letter(t[i]) || t[i + 1] != U':' || (i > 0 && !starts_apart(t, i)))
    return false;
  std::size_t end = i + 2;
  while (end < t.size() &&
         (is_alnum(t[end]) || is_other_letter(t[end]) || t[end] == U'_' || t[end] == U'-' || t[end] == U'.'))
    ++end;
  return end > i + 2 && end < t.size() && t[end] == U'\\';
}

// The percent-encoded separators of a path decoded, and whether there were any.
U32 decoded_separators(V32 path, bool& encoded) {
  U32 out;
  encoded = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (encoded_separator_at(path, i) > 0) {
      out += equal_lower(path.substr(i + 1, 2), U"5c") ? U'\\' : U'/';
      encoded = true;
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

// "smb://server/share/...": a network path written as a URL.
constexpr V32 kSmbScheme = U"smb://";
bool smb_path_at(V32 t, std::size_t i) {
  return t.size() - i > kSmbScheme.size() && equal_lower(t.substr(i, kSmbScheme.size()), kSmbScheme) &&
         starts_apart(t, i) && !is_white_space(t[i + kSmbScheme.size()]);
}

// The machine or domain part of a security identifier of an account
// ("S-1-5-21-" and the numbers after it), which names the person's own
// account; gives the length of the numbers, 0 when there are none. The
// system's own identifiers ("S-1-5-18") are no one's.
constexpr V32 kAccountSid = U"S-1-5-21-";
std::size_t account_sid_at(V32 t, std::size_t i) {
  if (t.size() - i <= kAccountSid.size() || !equal_lower(t.substr(i, kAccountSid.size()), U"s-1-5-21-"))
    return 0;
  if (i > 0 && (is_alnum(t[i - 1]) || is_other_letter(t[i - 1]) || t[i - 1] == U'-' || t[i - 1] == U'_'))
    return 0;
  std::size_t end = i + kAccountSid.size();
  while (end < t.size() &&
         (is_digit(t[end]) || (t[end] == U'-' && end + 1 < t.size() && is_digit(t[end + 1]))))
    ++end;
  return end - i - kAccountSid.size();
}

bool network_path_at(V32 t, std::size_t i) {
  return i + 2 < t.size() && t[i] == U'\\' && t[i + 1] == U'\\' && !is_white_space(t[i + 2]) &&
         t[i + 2] != U'.' && t[i + 2] != U'?';
}

// Where a path of another spelling may start: not inside a word, a URL or
// another path.
bool starts_apart(V32 t, std::size_t i) {
  if (i == 0) return true;
  const char32_t before = t[i - 1];
  return !(is_alnum(before) || is_other_letter(before) || is_separator(before) || before == U':' ||
           before == U'.' || before == U'%' || before == U'_' || before == U'-');
}

// "//server/share": a network path written with slashes (never the "//" of a URL).
bool slash_network_path_at(V32 t, std::size_t i) {
  return i + 2 < t.size() && t[i] == U'/' && t[i + 1] == U'/' && starts_apart(t, i) && is_alnum(t[i + 2]);
}

// "\\?\UNC\server\share": the long form of a network path.
constexpr V32 kLongUnc = U"\\\\?\\UNC\\";
bool long_unc_path_at(V32 t, std::size_t i) {
  return t.size() - i > kLongUnc.size() && equal_lower(t.substr(i, kLongUnc.size()), lowered(kLongUnc)) &&
         !is_separator(t[i + kLongUnc.size()]);
}

// The length of the root of a path that is not a drive path but stands like
// one, followed by a separator; 0 when none starts at `i`:
//   "\Device\HarddiskVolume3"  a volume by its device name;
//   "%SystemDrive%"            a folder named by an environment variable;
//   ""                         "\Users\..." without a drive (the root is empty).
std::size_t device_root_at(V32 t, std::size_t i) {
  constexpr V32 device = U"\\device\\";
  if (!starts_apart(t, i) || t.size() - i <= device.size() ||
      !equal_lower(t.substr(i, device.size()), device))
    return 0;
  std::size_t end = i + device.size();
  while (end < t.size() && (is_alnum(t[end]) || t[end] == U'_')) ++end;
  return end > i + device.size() && end < t.size() && is_separator(t[end]) ? end - i : 0;
}

std::size_t variable_root_at(V32 t, std::size_t i) {
  if (t[i] != U'%' || (i > 0 && (is_alnum(t[i - 1]) || is_other_letter(t[i - 1])))) return 0;
  std::size_t end = i + 1;
  while (end < t.size() && (is_alnum(t[end]) || t[end] == U'_' || t[end] == U'(' || t[end] == U')')) ++end;
  if (end == i + 1 || end + 1 >= t.size() || t[end] != U'%' || !is_separator(t[end + 1])) return 0;
  return end + 1 - i;
}

bool users_without_drive_at(V32 t, std::size_t i) {
  return is_separator(t[i]) && starts_apart(t, i) && t.size() - i > 7 &&
         equal_lower(t.substr(i + 1, 5), U"users") && is_separator(t[i + 6]) && !is_separator(t[i + 7]);
}

// "DOMAIN\name": an account of a Windows domain or computer. The domain is 2
// to 15 upper-case letters, digits, "-" and "_" with a letter among them (the
// form Windows shows), the name a word that no separator follows. The
// system's own accounts ("NT AUTHORITY\SYSTEM", "BUILTIN\Users") and registry
// roots ("HKLM\Run") are no one's names. Gives the length of "DOMAIN\name".
std::size_t account_at(V32 t, std::size_t i) {
  if (!starts_apart(t, i)) return 0;
  std::size_t end = i;
  bool letter = false;
  while (end < t.size() && end - i <= 15 &&
         ((t[end] >= U'A' && t[end] <= U'Z') || is_digit(t[end]) || t[end] == U'-' || t[end] == U'_')) {
    letter = letter || is_ascii_letter(t[end]);
    ++end;
  }
  const V32 domain = t.substr(i, end - i);
  if (domain.size() < 2 || domain.size() > 15 || !letter || end >= t.size() || t[end] != U'\\') return 0;
  if (domain == U"BUILTIN" || domain == U"AUTHORITY" || domain == U"SERVICE" || domain.starts_with(U"HK"))
    return 0;
  std::size_t name = end + 1;
  if (name >= t.size() || !(is_alnum(t[name]) || is_other_letter(t[name]))) return 0;
  while (name < t.size() && (is_alnum(t[name]) || is_other_letter(t[name]) || t[name] == U'.' ||
                             t[name] == U'_' || t[name] == U'-' || t[name] == U'$' || t[name] == U'\'')) {
    ++name;
  }
  while (name > end + 1 && (t[name - 1] == U'.' || t[name - 1] == U'\'')) --name;
  if (name < t.size() && is_separator(t[name])) return 0;
  return name - i;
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

// A path climbs out of where it seems to be: none of its folders can be
// shown for what it names.
bool climbs(const std::vector<V32>& parts) {
  return std::any_of(parts.begin(), parts.end(), [](V32 part) { return part == U".."; });
}

// The home folders of this kind of host: where they start, how they are
// shown, and how many components (after the empty one before the first "/")
// they take: "/home/NAME", "/var/home/NAME", "/export/home/NAME" and the
// administrator's "/root".
// A home of the account database elsewhere ("/srv/homes/ann") is matched by
// its folder and its own name.
struct HomeRoot {
  V32 start;
  V32 shown;
  std::size_t components;
  V32 name = {};  // the home's own last component, for a home elsewhere
};
constexpr std::array<HomeRoot, 4> kHomeRoots = {
    HomeRoot{U"/home/", U"/home/\u2026", 2}, HomeRoot{U"/var/home/", U"/var/home/\u2026", 3},
    HomeRoot{U"/export/home/", U"/export/home/\u2026", 3}, HomeRoot{U"/root/", U"/root", 1}};

// The homes of the account database that none of `kHomeRoots` holds.
class OtherHomes {
 public:
  explicit OtherHomes(std::span<const std::string> homes) {
    for (const std::string& home : homes) {
      U32 path = decode(home);
      while (path.size() > 1 && path.back() == U'/') path.pop_back();
      const auto slash = path.rfind(U'/');
      if (!path.starts_with(U"/") || slash == V32::npos || slash + 1 == path.size() ||
          std::any_of(kHomeRoots.begin(), kHomeRoots.end(),
                      [&](const HomeRoot& root) { return (path + U'/').starts_with(root.start); }))
        continue;
      const auto parts = split(path, false);
      if (climbs(parts) || std::any_of(parts.begin() + 1, parts.end(), [](V32 part) { return part.empty(); }))
        continue;
      Root root;
      root.start = path.substr(0, slash + 1);
      root.shown = root.start + kEllipsis;
      root.name = path.substr(slash + 1);
      root.components = parts.size() - 1;
      roots_.push_back(std::move(root));
    }
    for (const Root& root : roots_) views_.push_back({root.start, root.shown, root.components, root.name});
  }

  OtherHomes(const OtherHomes&) = delete;
  OtherHomes& operator=(const OtherHomes&) = delete;

  const std::vector<HomeRoot>& roots() const { return views_; }

 private:
  struct Root {
    U32 start, shown, name;
    std::size_t components = 0;
  };
  std::vector<Root> roots_;
  std::vector<HomeRoot> views_;  // of `roots_`, made once it is whole
};

// Whether the home folder `home` starts at `i`, where its first component is
// not the tail of a longer one and something follows it (a home elsewhere:
// its own name, then the path's end or a "/").
bool home_at(V32 t, std::size_t i, const HomeRoot& home) {
  if (t.substr(i, home.start.size()) != home.start || i + home.start.size() >= t.size()) return false;
  const std::size_t below = i + home.start.size();
  const char32_t first = t[below];
  if (first == U'/' || is_white_space(first) || is_path_stop(first)) return false;
  if (!home.name.empty()) {
    const std::size_t after = below + home.name.size();
    if (t.substr(below, home.name.size()) != home.name) return false;
    if (after < t.size() && t[after] != U'/' && !is_white_space(t[after]) && !is_path_stop(t[after]) &&
        t[after] != U'.' && t[after] != U',' && t[after] != U';')
      return false;
  }
  if (i == 0) return true;
  const char32_t before = t[i - 1];
  return !(is_alnum(before) || before == U'_' || before == U'-' || before == U'.' || before == U'~');
}

// The home folder that starts at `i`; none when no home starts there.
const HomeRoot* home_path_at(V32 t, std::size_t i, const OtherHomes& others) {
  for (const HomeRoot& home : kHomeRoots) {
    if (t.substr(i, home.start.size()) == home.start) return home_at(t, i, home) ? &home : nullptr;
  }
  for (const HomeRoot& home : others.roots()) {
    if (home_at(t, i, home)) return &home;
  }
  return nullptr;
}

bool is_name_letter(char32_t c) {
  return is_ascii_letter(c) || is_other_letter(c);
}

// Where a path that starts at `from` (after its prefix) ends. An apostrophe
// between two letters belongs to a name ("o'brien"), not to the text's quotes.
std::size_t path_end(V32 t, std::size_t from, bool home) {
  for (std::size_t j = from; j < t.size(); ++j) {
    const char32_t c = t[j];
    if (c == U'\'' && j > from && j + 1 < t.size() && is_name_letter(t[j - 1]) && is_name_letter(t[j + 1]))
      continue;
    if (is_path_stop(c)) return j;
    if ((c == U';' || c == U',') && (j + 1 == t.size() || is_white_space(t[j + 1]))) return j;
    if (drive_path_at(t, j)) return j;
    // Another absolute path after a blank starts a new path.
    if (home && c == U'/' && is_blank(t[j - 1])) return j;
  }
  return t.size();
}

// Whether a piece of a file name ends in an extension of 1 to 8 letters and
// digits ("notes.txt").
bool has_extension(V32 piece) {
  const auto dot = piece.rfind(U'.');
  if (dot == V32::npos || dot + 1 == piece.size() || piece.size() - dot - 1 > 8) return false;
  return std::all_of(piece.begin() + static_cast<std::ptrdiff_t>(dot) + 1, piece.end(), is_alnum);
}

// Where a path that `path_end` ends at `end` ends when the text goes on after
// its file name: right after the file name's last blank-separated piece with
// an extension ("notes.txt was locked" ends after "notes.txt"; a full stop
// after it is left out), so the words after it stay; `end` when no such piece
// has words after it. Blanks before that piece, in folder and file names,
// still belong to the path.
std::size_t end_after_file_name(V32 t, std::size_t from, std::size_t end) {
  std::size_t name = from;
  for (std::size_t j = from; j < end; ++j)
    if (is_separator(t[j])) name = j + 1;
  std::size_t cut = end;
  for (std::size_t start = name; start < end;) {
    std::size_t stop = start;
    while (stop < end && !is_blank(t[stop])) ++stop;
    // A full stop after the name ends a sentence, not the name.
    std::size_t piece_end = stop;
    while (piece_end > start && t[piece_end - 1] == U'.') --piece_end;
    if (has_extension(t.substr(start, piece_end - start))) cut = piece_end;
    start = stop + 1;
  }
  return cut;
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

bool names_users(const std::vector<V32>& parts) {
  return std::any_of(parts.begin(), parts.end(), [](V32 part) { return equal_lower(part, U"users"); });
}

// The environment variables that name the system's own folders, and those
// that name a drive; every other one names the person's own folders.
constexpr std::array<std::u32string_view, 9> kSystemVariables = {
    U"%systemroot%",         U"%windir%",          U"%programfiles%",
    U"%programfiles(x86)%",  U"%programw6432%",    U"%programdata%",
    U"%commonprogramfiles%", U"%allusersprofile%", U"%commonprogramfiles(x86)%"};
constexpr std::array<std::u32string_view, 2> kDriveVariables = {U"%systemdrive%", U"%homedrive%"};
constexpr std::array<std::u32string_view, 2> kAppDataVariables = {U"%appdata%", U"%localappdata%"};

U32 hidden_below(V32 root, V32 path) {
  U32 out(root);
  out += U'\\';
  out += kEllipsis;
  out += hint32(path);
  return out;
}

// A path split into its root (c0: a drive, a device name, a variable, or
// nothing) and the components after it.
U32 replace_drive_path(V32 path, std::size_t root_size) {
  const V32 root = path.substr(0, root_size);
  auto parts = split(path.substr(std::min(root_size + 1, path.size())), true);
  parts.insert(parts.begin(), root);
  const std::size_t n = parts.size();
  const U32 c1 = lowered(parts[1]);
  const U32 variable = lowered(root);
  if (root.starts_with(U"%") && !one_of(V32(variable), kDriveVariables)) {
    const bool system = one_of(V32(variable), kSystemVariables) && !names_users(parts);
    const bool own = one_of(V32(variable), kAppDataVariables) && one_of(V32(c1), kProductFolders);
    if ((system || own) && !climbs(parts)) return U32(path);
    return hidden_below(root, path);
  }
  U32 out(root);
  if (c1 == U"users") {
    if (n >= 6 && lowered(parts[3]) == U"appdata" && one_of(lowered(parts[5]), kProductFolders) &&
        !climbs(parts)) {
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
  if (one_of(V32(c1), kSystemFolders) && !names_users(parts) && !climbs(parts)) return U32(path);
  return hidden_below(root, path);
}

U32 replace_home_path(V32 path, const HomeRoot& home) {
  const auto parts = split(path, false);  // "", "home", NAME, ...
  const std::size_t n = parts.size();
  const std::size_t f = home.components + 1;  // the first component below the home folder
  const bool own_data =
      !climbs(parts) && ((n >= f + 3 && lowered(parts[f]) == U".local" && lowered(parts[f + 1]) == U"share" &&
                          one_of(lowered(parts[f + 2]), kProductFolders)) ||
                         (n >= f + 2 && (lowered(parts[f]) == U".config" || lowered(parts[f]) == U".cache") &&
                          one_of(lowered(parts[f + 1]), kProductFolders)));
  U32 out(home.shown);
  if (own_data) {
    out += U'/';
    out += join_from(parts, f, U'/');
    return out;
  }
  if (n >= f + 2) {
    out += U'/';
    out += parts[f];
  }
  if (n >= f + 1) out += U"/\u2026";
  out += hint32(path);
  return out;
}

U32 pass_paths(V32 t, const OtherHomes& other_homes) {
  U32 out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    enum class Kind {
      None,
      Drive,
      RelativeDrive,
      Network,
      LongUnc,
      SlashNetwork,
      Smb,
      Home
    } kind = Kind::None;
    std::size_t from = 0;
    std::size_t root = 0;  // of a drive-like path
    const HomeRoot* home = nullptr;
    if (drive_path_at(t, i)) {
      kind = Kind::Drive;
      root = 2;
    } else if (relative_drive_path_at(t, i)) {
      kind = Kind::RelativeDrive;
      from = i + 2;
    } else if (smb_path_at(t, i)) {
      kind = Kind::Smb;
      from = i + kSmbScheme.size();
    } else if (long_unc_path_at(t, i)) {
      kind = Kind::LongUnc;
      from = i + kLongUnc.size();
    } else if (network_path_at(t, i)) {
      kind = Kind::Network;
      from = i + 2;
    } else if (slash_network_path_at(t, i)) {
      kind = Kind::SlashNetwork;
      from = i + 2;
    } else if ((home = home_path_at(t, i, other_homes))) {
      kind = Kind::Home;
      from = i + home->start.size();
    } else if (const std::size_t device = device_root_at(t, i); device > 0) {
      kind = Kind::Drive;
      root = device;
    } else if (const std::size_t variable = variable_root_at(t, i); variable > 0) {
      kind = Kind::Drive;
      root = variable;
    } else if (users_without_drive_at(t, i)) {
      kind = Kind::Drive;
      root = 0;
    } else if (const std::size_t sid = account_sid_at(t, i); sid > 0) {
      out += t.substr(i, kAccountSid.size());
      out += kEllipsis;
      i += kAccountSid.size() + sid;
      continue;
    } else if (const std::size_t account = account_at(t, i); account > 0) {
      const std::size_t slash = t.find(U'\\', i);
      out += t.substr(i, slash + 1 - i);
      out += kEllipsis;
      i += account;
      continue;
    }
    if (kind == Kind::None) {
      out += t[i++];
      continue;
    }
    if (kind == Kind::Drive) from = i + root + 1;
    const std::size_t end = end_after_file_name(t, from, path_end(t, from, kind == Kind::Home));
    std::size_t kept = end;
    while (kept > from && (is_blank(t[kept - 1]) || t[kept - 1] == U'.')) --kept;
    const V32 path = t.substr(i, kept - i);
    switch (kind) {
      case Kind::Drive: {
        // A path whose separators are percent-encoded ("file:///C:%5CUsers")
        // is judged decoded and shown encoded again.
        bool encoded = false;
        const U32 decoded = decoded_separators(path, encoded);
        const U32 shown = replace_drive_path(decoded, root);
        if (!encoded) {
          out += shown;
          break;
        }
        for (char32_t c : shown) out += c == U'\\' ? V32(U"%5C") : c == U'/' ? V32(U"%2F") : V32(&c, 1);
        break;
      }
      case Kind::RelativeDrive: {
        // Judged as the same path from the drive's root, shown without that root.
        U32 rooted(path.substr(0, 2));
        rooted += U'\\';
        rooted += path.substr(2);
        U32 shown = replace_drive_path(rooted, 2);
        if (shown.size() > 2 && shown[2] == U'\\') shown.erase(2, 1);
        out += shown;
        break;
      }
      case Kind::Smb:
        out += t.substr(i, kSmbScheme.size());
        out += kEllipsis;
        out += hint32(path);
        break;
      case Kind::Network:
        out += U"\\\\\u2026";
        out += hint32(path);
        break;
      case Kind::LongUnc:
        out += kLongUnc;
        out += kEllipsis;
        out += hint32(path);
        break;
      case Kind::SlashNetwork:
        out += U"//\u2026";
        out += hint32(path);
        break;
      case Kind::Home:
        out += replace_home_path(path, *home);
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

bool is_secret_key(std::string_view key) {
  return secret_kind(decode(key)) != SecretKind::None;
}

std::string extension_hint(std::string_view path) {
  return encode(hint32(decode(path)));
}

std::string scrub(std::string_view text, std::span<const std::string> homes) {
  const OtherHomes others(homes);
  U32 t = decode(text);
  t = pass_private_keys(t);
  t = pass_words(t);
  t = pass_keys(t);
  t = pass_url_credentials(t);
  t = pass_email(t);
  t = pass_urls(t);
  t = pass_paths(t, others);
  return encode(t);
}

std::string scrub(std::string_view text) {
  // The account database is read once: a home added later is matched by the
  // rules for /home and its kind only.
  static const std::vector<std::string> homes = [] {
    std::vector<std::string> out;
    for (auto& account : platform::user_access::account_homes()) {
      if (account.uid != 0) out.push_back(std::move(account.home));
    }
    return out;
  }();
  return scrub(text, homes);
}

}  // namespace app_lib::error_report
