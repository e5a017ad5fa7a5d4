/*
 * Turns the bytes of a script into its text with the comments blanked out. code_text picks the
 * language by extension, has the bytes decoded, runs that language's blanker and last searches the
 * result for words that run text as code or name the script's own file. The blankers go forward
 * once and put out one character for each one read, so positions in characters stay the same.
 * Batch and VBScript are read line by line and yield a text for every input, while PowerShell and
 * JavaScript keep a stack of nested contexts and yield nothing when the text ends inside one. An
 * empty optional from a stage ends the work and becomes the caller's answer.
 */
#include "engine/script_text/script_text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/shared.h"

namespace app_lib::engine::script_text {
namespace {

// This and is_ascii_digit are constexpr because kAsciiKind is filled from them at compile time.
constexpr bool is_ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
char32_t ascii_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  // One byte per character is exact for ASCII; other characters take more and make the string
  // grow.
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      text::append_utf8(out, c);
  }
  return out;
}

// One blank per character, line ends kept.
void push_blanked(std::u32string& out, std::u32string_view span) {
  for (char32_t c : span) out += (c == '\r' || c == '\n') ? c : U' ';
}

// Only the text is folded to lower case, so the prefix has to be given in lower case or it cannot
// match.
bool starts_with_ci(std::u32string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != static_cast<char32_t>(prefix[i])) return false;
  }
  return true;
}

// "rem" in any case followed by a blank, a tab or the end.
bool is_rem(std::u32string_view text) {
  if (!starts_with_ci(text, "rem")) return false;
  // The prefix test has shown at least three characters, so a size other than 3 means text[3]
  // exists. "rem" and "REM x" pass, "remove" does not.
  return text.size() == 3 || text[3] == ' ' || text[3] == '\t';
}

// Both parts are views into the text that was split, which has to outlive them. Written one after
// the other they give back the line exactly, which is how the blankers keep the length.
struct Line {
  std::u32string_view content;
  std::u32string_view terminator;
};

// Cuts after each LF; the content is the line without its trailing run of CR
// and LF.
std::vector<Line> split_lines(std::u32string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  // "a\r\nb" gives "a" with "\r\n", then "b" with an empty terminator. A final LF adds no empty
  // line after it, and an empty text gives no lines.
  while (start < text.size()) {
    std::size_t lf = text.find(U'\n', start);
    std::size_t end = lf == std::u32string_view::npos ? text.size() : lf + 1;
    std::size_t content_end = end;
    // The bound at start keeps an empty line from reaching back into the line before it. A CR in
    // the middle of a line stays in the content.
    while (content_end > start && (text[content_end - 1] == '\r' || text[content_end - 1] == '\n'))
      --content_end;
    lines.push_back({text.substr(start, content_end - start), text.substr(content_end, end - content_end)});
    start = end;
  }
  return lines;
}

std::u32string blank_batch(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // Set when the line before ended in a caret. Such a line goes on with a command, so a "rem" or
  // "::" at its start is not taken as a comment.
  bool continuation = false;
  for (const Line& line : split_lines(text)) {
    bool blank = false;
    if (!continuation) {
      std::size_t i = 0;
      // Leading blanks, tabs and "@" may stand before a comment, as in "  @rem x". When the line
      // is a comment they are blanked with it. A single ":" is a label and stays.
      while (i < line.content.size() &&
             (line.content[i] == ' ' || line.content[i] == '\t' || line.content[i] == '@'))
        ++i;
      std::u32string_view rest = line.content.substr(i);
      blank = (rest.size() >= 2 && rest[0] == ':' && rest[1] == ':') || is_rem(rest);
    }
    if (blank) {
      push_blanked(out, line.content);
    } else {
      out += line.content;
    }
    out += line.terminator;
    // The test reads the line as it came in, not as it was written out, so a comment line ending
    // in a caret also marks the next line as continued.
    continuation = !line.content.empty() && line.content.back() == '^';
  }
  return out;
}

std::u32string blank_vbscript(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // Set when the line before ended in a blank and "_". Only the "rem" test heeds it; an apostrophe
  // outside a string starts a comment on a continued line too.
  bool continued = false;
  for (const Line& line : split_lines(text)) {
    std::u32string_view content = line.content;
    std::size_t lead = 0;
    while (lead < content.size() && is_white_space(content[lead])) ++lead;
    bool comment = false;
    if (!continued && is_rem(content.substr(lead))) {
      out += content.substr(0, lead);
      push_blanked(out, content.substr(lead));
      comment = true;
    } else {
      // Strings do not run over a line end, so the state starts anew on each line. A doubled quote
      // inside a string flips it twice and leaves it unchanged: in "a""'b" the apostrophe is still
      // in the string.
      bool in_string = false;
      std::size_t apostrophe = std::u32string_view::npos;
      for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '"') {
          in_string = !in_string;
        } else if (content[i] == '\'' && !in_string) {
          apostrophe = i;
          break;
        }
      }
      if (apostrophe != std::u32string_view::npos) {
        out += content.substr(0, apostrophe);
        push_blanked(out, content.substr(apostrophe));
        comment = true;
      } else {
        out += content;
      }
    }
    out += line.terminator;
    std::size_t end = content.size();
    while (end > 0 && is_white_space(content[end - 1])) --end;
    // A line cut short by a comment does not continue, even if the comment ends in " _". White
    // space after the underscore is ignored, but a blank is needed before it, so "name_" does not
    // continue.
    continued = !comment && end >= 2 && content[end - 2] == ' ' && content[end - 1] == '_';
  }
  return out;
}

// PowerShell takes typographic quotes for plain ones, and any quote of a group may close a string
// opened by another of that group. The same holds for is_double_quote.
bool is_single_quote(char32_t c) {
  return c == '\'' || (c >= 0x2018 && c <= 0x201B);
}
bool is_double_quote(char32_t c) {
  return c == '"' || (c >= 0x201C && c <= 0x201E);
}

// Follows the nesting of code, strings and here-strings with a stack, because "$(" inside a
// double-quoted string goes back to code, which can hold comments and further strings. The bottom
// entry is the script itself.
std::optional<std::u32string> blank_powershell(std::u32string_view t) {
  enum class Kind { code, single_string, double_string, single_here, double_here };
  struct Context {
    Kind kind;
    // Parentheses opened and not yet closed in this stretch of code, not counting the "(" of the
    // "$(" that began it.
    std::size_t depth = 0;
    // True for code entered by "$(" in a string, whose unmatched ")" leads back to that string.
    bool from_subexpression = false;
  };
  std::vector<Context> stack{{Kind::code}};
  std::u32string out;
  out.reserve(t.size());
  const std::size_t n = t.size();
  auto at_line_start = [&](std::size_t i) { return i == 0 || t[i - 1] == '\n'; };
  // Copies a character together with the one after it, so that the second is not looked at by
  // itself. At the end of the text only the one that exists is copied, and i may end one past n,
  // which stops the loop.
  auto copy_pair = [&](std::size_t& i) {
    out += t[i];
    if (i + 1 < n) out += t[i + 1];
    i += 2;
  };

  std::size_t i = 0;
  while (i < n) {
    if (stack.empty()) return std::nullopt;
    // A push or pop on the stack can leave this reference dangling, so each branch below reads top
    // before it changes the stack and not afterwards.
    Context& top = stack.back();
    const char32_t c = t[i];
    const char32_t next = i + 1 < n ? t[i + 1] : 0;
    switch (top.kind) {
      case Kind::code:
        // A "#" inside a word, as in "a#b", belongs to the word and starts no comment.
        if (c == '#' && at_token_start(t, i)) {
          std::size_t lf = t.find(U'\n', i);
          if (lf == std::u32string_view::npos) lf = n;
          push_blanked(out, t.substr(i, lf - i));
          // The LF is left for the next round, so it is copied as code and the following line
          // begins a new token.
          i = lf;
        } else if (c == '<' && next == '#' && at_token_start(t, i)) {
          std::size_t close = std::u32string_view::npos;
          // The search starts behind "<#", so the "#" of the opening cannot also serve as the
          // closing one: "<#>" is still open.
          for (std::size_t k = i + 2; k + 1 < n; ++k) {
            if (t[k] == '#' && t[k + 1] == '>') {
              close = k;
              break;
            }
          }
          if (close == std::u32string_view::npos) return std::nullopt;
          push_blanked(out, t.substr(i, close + 2 - i));
          i = close + 2;
        } else if (is_single_quote(c)) {
          stack.push_back({Kind::single_string});
          out += c;
          ++i;
        } else if (is_double_quote(c)) {
          stack.push_back({Kind::double_string});
          out += c;
          ++i;
        } else if (c == '@' && (is_single_quote(next) || is_double_quote(next))) {
          // A here-string opens only if nothing but white space follows the quote on its line.
          // Otherwise the "@" is copied alone and the next round sees the quote as the start of an
          // ordinary string.
          std::size_t k = i + 2;
          while (k < n && t[k] != '\n' && is_white_space(t[k])) ++k;
          if (k == n || t[k] == '\n') {
            stack.push_back({is_single_quote(next) ? Kind::single_here : Kind::double_here});
            copy_pair(i);
          } else {
            out += c;
            ++i;
          }
        } else if (c == '`') {
          // The backtick escapes the next character, so an escaped quote opens no string and an
          // escaped "#" no comment.
          copy_pair(i);
        } else {
          if (c == '(') {
            ++top.depth;
          } else if (c == ')') {
            // In "$(f (1))" the inner "(" raises depth to 1, the first ")" brings it back to 0 and
            // the second one ends the subexpression. An unmatched ")" in the script itself is just
            // copied.
            if (top.depth > 0) {
              --top.depth;
            } else if (top.from_subexpression) {
              stack.pop_back();
            }
          }
          out += c;
          ++i;
        }
        break;
      case Kind::single_string:
        if (is_single_quote(c)) {
          // A doubled quote stands for one quote in the string. Copying both at once keeps the
          // first from closing it.
          if (is_single_quote(next)) {
            copy_pair(i);
          } else {
            stack.pop_back();
            out += c;
            ++i;
          }
        } else {
          out += c;
          ++i;
        }
        break;
      case Kind::single_here:
        // Quotes within a here-string are plain text; only a quote at the very start of a line
        // with "@" behind it closes it.
        if (is_single_quote(c) && at_line_start(i) && next == '@') {
          stack.pop_back();
          copy_pair(i);
        } else {
          out += c;
          ++i;
        }
        break;
      case Kind::double_string:
      case Kind::double_here:
        // Subexpressions and backticks work alike in both double-quoted forms, so they are handled
        // before the two forms part over how they close.
        if (c == '$' && next == '(') {
          stack.push_back({Kind::code, 0, true});
          copy_pair(i);
        } else if (c == '`') {
          copy_pair(i);
        } else if (top.kind == Kind::double_here) {
          if (is_double_quote(c) && at_line_start(i) && next == '@') {
            stack.pop_back();
            copy_pair(i);
          } else {
            out += c;
            ++i;
          }
        } else if (is_double_quote(c)) {
          if (is_double_quote(next)) {
            copy_pair(i);
          } else {
            stack.pop_back();
            out += c;
            ++i;
          }
        } else {
          out += c;
          ++i;
        }
        break;
    }
  }
  // Anything left above the bottom entry is a string or subexpression that was not closed, so what
  // was read as code or comment cannot be relied on.
  if (stack.size() != 1) return std::nullopt;
  return out;
}

// Decides for the JavaScript blanker whether a "/" follows a name or number. Beyond ASCII it asks
// ICU for letters and number characters.
bool is_identifier_char(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '$';
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Words after which a "/" starts a regular-expression literal.
bool regex_keyword(std::u32string_view word) {
  static constexpr std::array<std::u32string_view, 14> kWords = {
      U"in",    U"of",    U"do",    U"new",    U"void",   U"case",   U"else",
      U"throw", U"yield", U"await", U"return", U"typeof", U"delete", U"instanceof"};
  for (auto w : kWords) {
    if (w == word) return true;
  }
  return false;
}

// What an ASCII character is to the JavaScript blanker: white space, a
// character of identifiers, or anything else.
enum class AsciiKind : std::uint8_t { other, blank, identifier };
// The ASCII blanks and identifier characters here have to agree with is_white_space and
// is_identifier_char, since blank_javascript consults this table first for ASCII. It has 128
// entries, so the index must be checked before use.
constexpr std::array<AsciiKind, 128> kAsciiKind = [] {
  std::array<AsciiKind, 128> kinds{};
  for (char32_t c = 0; c < 128; ++c) {
    if (is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '$') {
      kinds[c] = AsciiKind::identifier;
    } else if (c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20) {
      kinds[c] = AsciiKind::blank;
    }
  }
  return kinds;
}();

// The last characters of the identifier being read, enough to tell the words
// after which "/" starts a regular expression; a longer word is none of them.
class WordTail {
 public:
  void clear() { size_ = 0; }
  // Stores the first ten characters and stops counting at eleven, which marks the word as too
  // long. "instanceof" ends with a size of 10 and can match; one more letter makes it 11 and rules
  // it out.
  void add(char32_t c) {
    if (size_ < kRoom) chars_[size_] = c;
    if (size_ <= kRoom) ++size_;
  }
  bool is_regex_keyword() const {
    return size_ <= kRoom && regex_keyword(std::u32string_view(chars_.data(), size_));
  }

 private:
  // Has to be at least the length of the longest word in regex_keyword, or that word could not be
  // recognized.
  static constexpr std::size_t kRoom = 10;  // "instanceof"
  std::array<char32_t, kRoom> chars_{};
  std::size_t size_ = 0;
};

// The code is kept as it stands but for its comments, which become blanks
// (line ends kept): the text keeps its length, and only comments are written.
// `Char` is char32_t for decoded text, or char for text that is all ASCII
// (whose bytes are its characters).
template <class Char>
std::optional<std::basic_string<Char>> blank_javascript(std::basic_string_view<Char> t) {
  // One level of nesting: either code or the text of a template literal. For code, braces counts
  // the "{" still open, and from_dollar_brace tells that an unmatched "}" returns to the template
  // around it.
  struct Context {
    bool is_template = false;
    std::size_t braces = 0;
    bool from_dollar_brace = false;
  };
  std::vector<Context> stack{{}};
  std::basic_string<Char> out(t);
  const std::size_t n = t.size();
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      if (out[k] != '\r' && out[k] != '\n') out[k] = ' ';
  };
  // The last two significant characters of code, most recent in `last`.
  std::optional<char32_t> last, before_last;
  WordTail word;
  auto remember = [&](char32_t c) {
    before_last = last;
    last = c;
  };
  // Used after a whole literal has been skipped: first is the older character and second the
  // latest, so the literal counts as what these two suggest.
  auto remember_only = [&](std::optional<char32_t> first, std::optional<char32_t> second) {
    before_last = first;
    last = second;
  };

  std::size_t i = 0;
  while (i < n) {
    Context& top = stack.back();
    const auto c = static_cast<char32_t>(t[i]);
    const char32_t next = i + 1 < n ? static_cast<char32_t>(t[i + 1]) : 0;
    // Template text is kept, so only three things matter here: "${" opens code, a backslash hides
    // the next character and a backtick ends the literal. Line ends are allowed.
    if (top.is_template) {
      if (c == '$' && next == '{') {
        i += 2;
        stack.push_back({false, 0, true});
        // With nothing remembered, a "/" right after "${" is read as the start of a regular
        // expression.
        remember_only(std::nullopt, std::nullopt);
      } else if (c == '\\') {
        i += 2;
      } else if (c == '`') {
        ++i;
        stack.pop_back();
        remember_only(std::nullopt, U'`');
      } else {
        ++i;
      }
      continue;
    }

    if (c < 0x80 && kAsciiKind[c] != AsciiKind::other) {
      // A run of ASCII blanks and identifier characters at once: blanks leave
      // everything as it is; each identifier character adds to the word
      // (which begins anew after any other code character) and becomes the
      // last character of code.
      bool last_is_identifier = last && is_identifier_char(*last);
      std::size_t j = i;
      for (; j < n && static_cast<char32_t>(t[j]) < 0x80; ++j) {
        const auto ch = static_cast<char32_t>(t[j]);
        const AsciiKind kind = kAsciiKind[ch];
        if (kind == AsciiKind::other) break;
        if (kind == AsciiKind::blank) continue;
        if (!last_is_identifier) word.clear();
        word.add(ch);
        before_last = last;
        last = ch;
        last_is_identifier = true;
      }
      i = j;
    } else if (is_white_space(c)) {
      ++i;
    } else if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      for (;;) {
        // This test comes first because the step of two over an escape can carry j past the end.
        // An LF reached without a backslash directly before it means the string was not closed.
        if (j >= n || t[j] == '\n') return std::nullopt;
        if (t[j] == '\\') {
          j += 2;
          continue;
        }
        if (static_cast<char32_t>(t[j]) == c) break;
        ++j;
      }
      i = j + 1;
      // The closing quote becomes the last character, so a "/" after a string is a division.
      remember_only(std::nullopt, c);
      word.clear();
    } else if (c == '/' && next == '*') {
      if (n - (i + 2) < 2) return std::nullopt;
      std::size_t close = std::basic_string_view<Char>::npos;
      for (std::size_t k = i + 2; k + 1 < n; ++k) {
        if (t[k] == '*' && t[k + 1] == '/') {
          close = k;
          break;
        }
      }
      if (close == std::basic_string_view<Char>::npos) return std::nullopt;
      blank(i, close + 2);
      i = close + 2;
    } else if (c == '/' && next == '/') {
      std::size_t lf = t.find(Char('\n'), i);
      if (lf == std::basic_string_view<Char>::npos) lf = n;
      blank(i, lf);
      i = lf;
    } else if (c == '/' && [&] {
                 // Tells a regular expression from a division by the code before the "/". With no
                 // code before it there is nothing to divide, so it starts a regular expression.
                 if (!last) return true;
                 // Two equal signs in a row are taken as "++" or "--" behind a value, so the "/"
                 // in "a++ / b" divides.
                 if ((*last == '+' || *last == '-') && before_last == last) return false;
                 // After a name or number the word decides: "return /x/" holds a regular
                 // expression, "total / 2" a division.
                 if (is_identifier_char(*last)) return word.is_regex_keyword();
                 switch (*last) {
                   case '"':
                   case '\'':
                   case ')':
                   case ']':
                   case '`':
                   case '}':
                     return false;
                   default:
                     return true;
                 }
               }()) {
      std::size_t j = i + 1;
      // Inside square brackets a "/" does not end the expression. In "/[/]/g" the slash at index 2
      // is skipped and the one at index 4 closes it; the flag is then read as an identifier.
      bool in_class = false;
      for (;;) {
        if (j >= n || t[j] == '\n') return std::nullopt;
        if (t[j] == '\\') {
          j += 2;
          continue;
        }
        if (t[j] == '[') {
          in_class = true;
        } else if (t[j] == ']') {
          in_class = false;
        } else if (t[j] == '/' && !in_class) {
          break;
        }
        ++j;
      }
      i = j + 1;
      // Leaves ")" as the last character, so the finished expression counts as a value and a "/"
      // after it divides.
      remember_only(U'/', U')');
      word.clear();
    } else if (c == '`') {
      ++i;
      stack.push_back({true, 0, false});
    } else {
      bool closed_substitution = false;
      if (c == '{') {
        ++top.braces;
      } else if (c == '}') {
        // In "${ {a: 1} }" the inner brace raises the count to 1 and its partner lowers it to 0,
        // so only the last "}" ends the substitution. In code outside a template an unmatched "}"
        // is an ordinary character.
        if (top.braces > 0) {
          --top.braces;
        } else if (top.from_dollar_brace) {
          closed_substitution = true;
        }
      }
      // ASCII identifier characters were taken by the run above, so this serves letters and digits
      // beyond ASCII, which join the same word.
      if (is_identifier_char(c)) {
        if (!last || !is_identifier_char(*last)) word.clear();
        word.add(c);
      } else {
        word.clear();
      }
      remember(c);
      ++i;
      if (closed_substitution) stack.pop_back();
    }
  }
  if (stack.size() != 1) return std::nullopt;
  return out;
}

// "%", an optional "~", letters, then "0": the batch file's own path, unless it
// is only its drive, folder or short form ("%~dp0").
bool batch_refers_to_itself(std::string_view lower) {
  for (std::size_t i = lower.find('%'); i != std::string_view::npos; i = lower.find('%', i + 1)) {
    std::size_t j = i + 1;
    bool tilde = j < lower.size() && lower[j] == '~';
    if (tilde) ++j;
    std::size_t letters_start = j;
    bool only_location = true;
    while (j < lower.size() && lower[j] >= 'a' && lower[j] <= 'z') {
      only_location = only_location && (lower[j] == 'd' || lower[j] == 'p' || lower[j] == 's');
      ++j;
    }
    // No "0" after the letters means another parameter or variable, such as "%1" or "%path%"; the
    // search goes on at the next percent sign.
    if (j >= lower.size() || lower[j] != '0') continue;
    const bool letters = j > letters_start;
    if (tilde && letters && only_location) continue;
    return true;
  }
  return false;
}

bool has_dynamic_code(ScriptKind kind, std::string_view lower) {
  // Short names are matched as whole words, so "iex" is not found in "iexplore". The longer ones
  // in any_text may stand inside other text. Both lists must be lower case, as the searched text
  // is.
  auto any_word = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words) {
      if (contains_word(lower, w)) return true;
    }
    return false;
  };
  auto any_text = [&](std::initializer_list<std::string_view> texts) {
    for (auto s : texts) {
      if (lower.find(s) != std::string_view::npos) return true;
    }
    return false;
  };
  switch (kind) {
    case ScriptKind::batch:
      return batch_refers_to_itself(lower);
    case ScriptKind::powershell:
      return any_word({"iex"}) || any_text({"invoke-expression", "scriptblock", "invokescript",
                                            "newscriptblock", "$myinvocation", "$pscommandpath"});
    case ScriptKind::vbscript:
      return any_word({"execute", "executeglobal", "eval"}) || any_text({"scriptfullname"});
    case ScriptKind::javascript:
      return any_word({"eval"}) || any_text({"new function", "scriptfullname", "__filename"});
  }
  return false;
}

// The code text, or nothing when the code can run text as code or refers to
// its own file.
std::optional<std::string> without_dynamic_code(ScriptKind kind, std::string result) {
  // Only the copy is folded for the search; the caller gets the text with its case as written.
  // Comments are blanks by now and cannot match, but words in strings do.
  std::string lower = result;
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  if (has_dynamic_code(kind, lower)) return std::nullopt;
  return result;
}

std::span<const std::uint8_t> without_utf8_mark(std::span<const std::uint8_t> bytes) {
  const bool marked = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
  return marked ? bytes.subspan(3) : bytes;
}

// UTF-16LE without a mark: nine in ten of the odd bytes of the first 512 are zero.
bool zeros_say_utf16le(std::span<const std::uint8_t> rest) {
  // Fewer than four bytes are too little to judge by. With four, both odd bytes must be zero (20
  // >= 18); with 512, at least 231 of the 256 (2310 >= 2304).
  if (rest.size() < 4) return false;
  const std::size_t taken = std::min<std::size_t>(rest.size(), 512);
  std::size_t zeros = 0;
  for (std::size_t k = 1; k < taken; k += 2) zeros += rest[k] == 0;
  return 10 * zeros >= 9 * (taken / 2);
}

// Where a UTF-16 text starts and in which byte order, or nothing for a text
// read as UTF-8: a byte-order mark says so, else the zero bytes of its start.
struct Utf16Start {
  text::ByteOrder order;
  std::span<const std::uint8_t> rest;
};
std::optional<Utf16Start> utf16_start(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return Utf16Start{text::ByteOrder::little_endian, bytes.subspan(2)};
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    return Utf16Start{text::ByteOrder::big_endian, bytes.subspan(2)};
  }
  // The three bytes of a UTF-8 mark would shift zero bytes from odd to even places, so the mark is
  // removed before they are counted.
  const std::span<const std::uint8_t> rest = without_utf8_mark(bytes);
  if (zeros_say_utf16le(rest)) return Utf16Start{text::ByteOrder::little_endian, rest};
  return std::nullopt;
}

std::u32string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  // Bad sequences are replaced first, so the strict decoder that follows is given valid UTF-8. If
  // it still returns nothing, the text is empty.
  const std::string valid =
      text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto decoded = text::decode_utf8(valid);
  return decoded ? std::move(*decoded) : std::u32string{};
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The index may be at most the size of the text, since only the character before it is read.
bool at_token_start(std::u32string_view chars, std::size_t index) {
  if (index == 0) return true;
  const char32_t before = chars[index - 1];
  if (is_white_space(before)) return true;
  switch (before) {
    case '&':
    case '(':
    case ')':
    case ',':
    case ';':
    case '=':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

bool contains_word(std::string_view text, std::string_view word) {
  auto joins = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
           c == '_' || c == '-';
  };
  // An empty word would be found at every position, so it is turned away first.
  if (word.empty()) return false;
  // An occurrence that is part of a longer word does not end the search: for "iex" in "iex-x; iex
  // y" the one at 0 fails on the "-" and the one at 7 matches. The comparison heeds case.
  for (std::size_t p = text.find(word); p != std::string_view::npos; p = text.find(word, p + 1)) {
    const bool before_ok = p == 0 || !joins(text[p - 1]);
    const std::size_t end = p + word.size();
    const bool after_ok = end == text.size() || !joins(text[end]);
    if (before_ok && after_ok) return true;
  }
  return false;
}

std::optional<ScriptKind> script_kind(std::string_view extension) {
  std::string lower(extension);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  if (lower == "bat" || lower == "cmd") return ScriptKind::batch;
  if (lower == "ps1" || lower == "psm1" || lower == "psd1") return ScriptKind::powershell;
  if (lower == "vbs") return ScriptKind::vbscript;
  if (lower == "js") return ScriptKind::javascript;
  return std::nullopt;
}

bool is_utf16_text(std::span<const std::uint8_t> bytes) {
  return utf16_start(bytes).has_value();
}

std::u32string decode_utf16(std::span<const std::uint8_t> bytes, text::ByteOrder order) {
  return text::utf16_code_points(bytes, order);
}

std::optional<std::u32string> decode_text(std::span<const std::uint8_t> bytes) {
  // UTF-16 has to be settled first, because its zero bytes would make the loop below turn the file
  // away.
  if (const auto utf16 = utf16_start(bytes)) return decode_utf16(utf16->rest, utf16->order);
  const std::span<const std::uint8_t> rest = without_utf8_mark(bytes);
  bool ascii = true;
  for (std::uint8_t b : rest) {
    // An empty file has no zero byte and gives an empty text, which is not the same as nothing.
    if (b == 0) return std::nullopt;
    ascii = ascii && b < 0x80;
  }
  // Most texts are plain ASCII, which is its own decoding.
  return ascii ? std::u32string(rest.begin(), rest.end()) : decode_utf8_lossy(rest);
}

std::optional<std::string> code_text(std::string_view extension, std::span<const std::uint8_t> bytes) {
  const auto kind = script_kind(extension);
  if (!kind) return std::nullopt;

  // A shortcut for JavaScript that is all ASCII: the blanker works on the bytes themselves, which
  // spares decoding and encoding. A zero byte or one of 0x80 and above, such as those of a UTF-16
  // mark, leads to the general way below.
  if (*kind == ScriptKind::javascript) {
    const std::span<const std::uint8_t> rest = without_utf8_mark(bytes);
    const bool ascii =
        std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b > 0 && b < 0x80; });
    if (ascii && !zeros_say_utf16le(rest)) {
      // ASCII is its own decoding and its own UTF-8: blanked as it stands.
      auto blanked =
          blank_javascript(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
      if (!blanked) return std::nullopt;
      return without_dynamic_code(*kind, std::move(*blanked));
    }
  }
  const std::optional<std::u32string> decoded = decode_text(bytes);
  if (!decoded) return std::nullopt;

  std::optional<std::u32string> blanked;
  switch (*kind) {
    case ScriptKind::batch:
      blanked = blank_batch(*decoded);
      break;
    case ScriptKind::vbscript:
      blanked = blank_vbscript(*decoded);
      break;
    case ScriptKind::powershell:
      blanked = blank_powershell(*decoded);
      break;
    case ScriptKind::javascript:
      blanked = blank_javascript(std::u32string_view(*decoded));
      break;
  }
  if (!blanked) return std::nullopt;
  // The search for dynamic code has to come after blanking, or a comment that merely mentions
  // "eval" would cost the script its code text.
  return without_dynamic_code(*kind, to_utf8(*blanked));
}

}  // namespace app_lib::engine::script_text
