#include "engine/script_text/html_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/shared.h"
#include "engine/script_text/script_text.h"

namespace app_lib::engine::script_text {
namespace {
// Named apart: a unity build puts this file beside the other readers.
namespace html_page {

constexpr char32_t kReplacement = 0xFFFD;

char32_t lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
bool is_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Characters that take no room on the page: a soft hyphen, the zero-width
// spaces and joiners, the word joiner and a byte-order mark.
bool is_invisible(char32_t c) {
  return c == 0xAD || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

// Elements that flow inside a line of text: their tags do not part words.
bool is_inline(std::u32string_view name) {
  static constexpr std::array<std::u32string_view, 31> kInline = {
      U"a",    U"abbr",   U"b",      U"bdi", U"bdo", U"big",  U"cite", U"code", U"data", U"del",  U"dfn",
      U"em",   U"font",   U"i",      U"ins", U"kbd", U"mark", U"nobr", U"q",    U"s",    U"samp", U"small",
      U"span", U"strike", U"strong", U"sub", U"sup", U"time", U"tt",   U"u",    U"var"};
  return std::find(kInline.begin(), kInline.end(), name) != kInline.end() || name == U"wbr";
}

// The named character references a page's prose uses; others stay as written.
struct Named {
  std::u32string_view name;
  char32_t c;
};
constexpr std::array<Named, 24> kNamed = {
    {{U"amp", '&'},      {U"lt", '<'},       {U"gt", '>'},       {U"quot", '"'},     {U"apos", '\''},
     {U"nbsp", ' '},     {U"ensp", ' '},     {U"emsp", ' '},     {U"thinsp", ' '},   {U"shy", 0xAD},
     {U"zwsp", 0x200B},  {U"zwnj", 0x200C},  {U"zwj", 0x200D},   {U"ndash", 0x2013}, {U"mdash", 0x2014},
     {U"lsquo", 0x2018}, {U"rsquo", 0x2019}, {U"ldquo", 0x201C}, {U"rdquo", 0x201D}, {U"hellip", 0x2026},
     {U"copy", 0xA9},    {U"reg", 0xAE},     {U"euro", 0x20AC},  {U"pound", 0xA3}}};

// Reads a character reference at `at` (which holds "&"): the character and
// the length read, or nothing when none stands there.
std::optional<std::pair<char32_t, std::size_t>> reference_at(std::u32string_view t, std::size_t at) {
  std::size_t p = at + 1;
  if (p < t.size() && t[p] == '#') {
    ++p;
    const bool hex = p < t.size() && lower(t[p]) == 'x';
    if (hex) ++p;
    const std::size_t digits_from = p;
    char32_t value = 0;
    for (; p < t.size(); ++p) {
      const int digit = t[p] < 0x80 ? text::hex_digit_value(static_cast<char>(t[p])) : -1;
      if (digit < 0 || digit >= (hex ? 16 : 10)) break;
      // Past the last code point nothing more can make it valid.
      value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    if (p == digits_from) return std::nullopt;
    if (p < t.size() && t[p] == ';') ++p;
    const bool valid = value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
    return std::pair{valid ? value : kReplacement, p - at};
  }
  std::size_t end = p;
  while (end < t.size() && end - p < 8 && (is_letter(t[end]) || is_digit(t[end]))) ++end;
  const std::u32string_view name = t.substr(p, end - p);
  const bool closed = end < t.size() && t[end] == ';';
  for (const Named& n : kNamed) {
    if (n.name == name && closed) return std::pair{n.c, end - at + 1};
  }
  // The oldest five are read without their semicolon too, even with letters
  // after them.
  for (const std::u32string_view old : {U"amp", U"lt", U"gt", U"quot", U"nbsp"}) {
    if (!name.starts_with(old)) continue;
    for (const Named& n : kNamed) {
      if (n.name == old) return std::pair{n.c, old.size() + 1};
    }
  }
  return std::nullopt;
}

// Where `</name` next stands, any case, from `from`; the end when nowhere.
std::size_t end_tag_at(std::u32string_view t, std::size_t from, std::u32string_view name) {
  for (std::size_t p = from; p + 2 + name.size() <= t.size(); ++p) {
    if (t[p] != '<' || t[p + 1] != '/') continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(t[p + 2 + k]) == name[k];
    if (!same) continue;
    const std::size_t after = p + 2 + name.size();
    if (after == t.size() || is_space(t[after]) || t[after] == '>' || t[after] == '/') return p;
  }
  return t.size();
}

class Reader {
 public:
  explicit Reader(std::u32string_view t) : t_(t) { out_.reserve(t.size()); }

  std::string read() {
    std::size_t i = 0;
    while (i < t_.size()) {
      const char32_t c = t_[i];
      if (c == '<') {
        i = markup(i);
      } else if (c == '&') {
        const auto ref = reference_at(t_, i);
        put(ref ? ref->first : c);
        i += ref ? ref->second : 1;
      } else {
        put(c);
        ++i;
      }
    }
    return std::move(out_);
  }

 private:
  void put(char32_t c) {
    if (is_invisible(c)) return;
    if (is_white_space(c)) {
      if (!out_.empty() && out_.back() != ' ') out_.push_back(' ');
      return;
    }
    if (c < 0x80) {
      out_.push_back(static_cast<char>(c));
    } else {
      text::append_utf8(out_, c);
    }
  }

  // Reads the markup that starts at `at` (which holds "<") and answers where
  // the text goes on; a "<" that starts no markup is text.
  std::size_t markup(std::size_t at) {
    const std::u32string_view rest = t_.substr(at);
    if (rest.starts_with(U"<!--")) {
      const std::size_t end = t_.find(U"-->", at + 4);
      return end == std::u32string_view::npos ? t_.size() : end + 3;
    }
    const bool closing = rest.size() > 1 && rest[1] == '/';
    const std::size_t name_from = at + (closing ? 2 : 1);
    const bool declaration = rest.size() > 1 && (rest[1] == '!' || rest[1] == '?');
    if (!declaration && !(name_from < t_.size() && is_letter(t_[name_from]))) {
      put('<');
      return at + 1;
    }
    std::u32string name;
    std::size_t p = name_from;
    for (; p < t_.size() && !is_space(t_[p]) && t_[p] != '>' && t_[p] != '/'; ++p) name += lower(t_[p]);
    std::u32string address;
    p = attributes(p, name == U"a" || name == U"area" ? &address : nullptr);
    if (declaration) return p;
    if (!is_inline(name)) put(' ');
    if (!address.empty()) {
      put(' ');
      for (std::size_t k = 0; k < address.size();) {
        const auto ref = address[k] == '&' ? reference_at(address, k) : std::nullopt;
        put(ref ? ref->first : address[k]);
        k += ref ? ref->second : 1;
      }
      put(' ');
    }
    if (!closing && (name == U"script" || name == U"style")) return end_tag_at(t_, p, name);
    return p;
  }

  // Reads the attributes from `p` to past the tag's ">", keeping the value of
  // "href" in `address` when asked.
  std::size_t attributes(std::size_t p, std::u32string* address) {
    while (p < t_.size() && t_[p] != '>') {
      if (is_space(t_[p]) || t_[p] == '/') {
        ++p;
        continue;
      }
      std::u32string key;
      for (; p < t_.size() && !is_space(t_[p]) && t_[p] != '>' && t_[p] != '=' && t_[p] != '/'; ++p) {
        key += lower(t_[p]);
      }
      while (p < t_.size() && is_space(t_[p])) ++p;
      if (p >= t_.size() || t_[p] != '=') continue;
      ++p;
      while (p < t_.size() && is_space(t_[p])) ++p;
      std::size_t from = p, to = p;
      if (p < t_.size() && (t_[p] == '"' || t_[p] == '\'')) {
        const std::size_t close = t_.find(t_[p], p + 1);
        from = p + 1;
        to = close == std::u32string_view::npos ? t_.size() : close;
        p = to == t_.size() ? to : to + 1;
      } else {
        while (p < t_.size() && !is_space(t_[p]) && t_[p] != '>') ++p;
        to = p;
      }
      if (address && key == U"href") *address = std::u32string(t_.substr(from, to - from));
    }
    return p < t_.size() ? p + 1 : p;
  }

  std::u32string_view t_;
  std::string out_;
};

}  // namespace html_page
}  // namespace

bool is_web_page(std::string_view extension) {
  std::string lower_ext(extension);
  for (char& ch : lower_ext) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return lower_ext == "html" || lower_ext == "htm" || lower_ext == "hta" || lower_ext == "xhtml";
}

std::string visible_text_of(std::u32string_view page) {
  return html_page::Reader(page).read();
}

std::optional<std::string> visible_text(std::string_view extension, std::span<const std::uint8_t> bytes) {
  if (!is_web_page(extension)) return std::nullopt;
  const std::optional<std::u32string> page = decode_text(bytes);
  if (!page) return std::nullopt;
  return visible_text_of(*page);
}

}  // namespace app_lib::engine::script_text
