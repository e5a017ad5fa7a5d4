// The code text of scripts: decoding, comment blanking per script kind, the
// failures that give no text, and the signs of dynamic code.
#include "engine/script_text/script_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace app_lib::engine::script_text {
namespace {

// Views the text as bytes without copying it, so the text must outlive the call. The qualified
// name in the body finds the function under test in the namespace itself; an unqualified one would
// find this helper first.
std::optional<std::string> code_text(std::string_view extension, std::string_view text) {
  return script_text::code_text(extension, std::span<const std::uint8_t>(
                                               reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// One row of a table. `what` is printed when the row fails, and `expected` is nullopt where the
// script gives no code text at all, which is another result than an empty text.
struct Case {
  const char* what;
  std::string extension;
  std::string input;
  std::optional<std::string> expected;
};

// Puts a zero byte after each character, which is right for ASCII input alone: "ls" becomes 6C 00
// 73 00. The mark can be appended as a plain literal because it holds no zero byte.
std::string utf16le(std::string_view ascii, bool bom = false) {
  std::string out;
  if (bom) out += "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// What a blanked comment of n characters looks like. One blank stands for each character and line
// ends stay, so the code after a comment keeps its place: "rem x" becomes five blanks.
std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

// Uses EXPECT, so one failing row does not hide the rows after it.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(code_text(c.extension, c.input), c.expected) << c.what;
  }
}

// The extension decides whether there is code text, in capitals as well. UTF-16 is recognised with
// or without its mark, yet a single zero byte in ASCII text does not make it UTF-16 and the script
// is refused. An empty script succeeds with an empty text.
TEST(ScriptText, KindsAndDecoding) {
  run({
      {"not a script kind", "txt", "rem x\n", std::nullopt},
      {"an executable", "exe", "MZ", std::nullopt},
      {"no extension", "", "echo", std::nullopt},
      {"capital extension is batch", "BAT", "rem x\r\necho\r\n", blanks(5) + "\r\necho\r\n"},
      {"UTF-16LE without a byte-order mark", "ps1", utf16le("Write-Host 'hi' # note\n"),
       "Write-Host 'hi' " + blanks(6) + "\n"},
      {"UTF-16LE with its byte-order mark", "ps1", utf16le("# c\nls", true), blanks(3) + "\nls"},
      {"UTF-16BE with its byte-order mark", "vbs", std::string("\xFE\xFF\0'\0x", 6), blanks(2)},
      {"UTF-8 byte-order mark dropped", "js", "\xEF\xBB\xBFx // c", "x " + blanks(4)},
      {"one zero byte in ASCII text", "js", std::string("var a = 1;\0", 11), std::nullopt},
      {"invalid UTF-8 is replaced", "js", "a\xFF", "a\xEF\xBF\xBD"},
      {"empty script", "js", "", ""},
  });
}

// After a caret at the line's end the next line belongs to the same command, so its "rem" is
// copied. A script that names its own file (%0, %~0, %~f0, %~nx0) gives no text, while %~dp0 and
// %~s0 do not count. The search leaves comments out: "rem %0" is just six blanks.
TEST(ScriptText, BatchComments) {
  run({
      {"rem line", "bat", "rem note\r\necho hi\r\n", blanks(8) + "\r\necho hi\r\n"},
      {"label comment after blanks and @", "cmd", "  @::x\n", blanks(6) + "\n"},
      {"rem at the end of the line", "bat", "REM\n", blanks(3) + "\n"},
      {"a longer word is code", "bat", "remark\n", "remark\n"},
      {"continued line is copied", "bat", "echo ^\nrem x\n", "echo ^\nrem x\n"},
      {"own folder does not count", "bat", "%~dp0run.exe\n", "%~dp0run.exe\n"},
      {"short form does not count", "bat", "%~s0\n", "%~s0\n"},
      {"own path", "bat", "copy %0 x\n", std::nullopt},
      {"own path with tilde", "bat", "%~0\n", std::nullopt},
      {"own full path", "bat", "%~f0\n", std::nullopt},
      {"own name", "bat", "%~nx0\n", std::nullopt},
      {"own path inside a comment", "bat", "rem %0\n", blanks(6) + "\n"},
  });
}

// An underscore at the line's end carries the statement over one line, so a Rem there is no
// comment, but a Rem on the line after that is. Execute, ExecuteGlobal and ScriptFullName refuse
// the script in any case of letters, though just as whole words of code: "executer" and a
// commented Execute pass.
TEST(ScriptText, VbscriptComments) {
  run({
      {"apostrophe inside a string", "vbs", "x = \"it's\" ' note\n", "x = \"it's\" " + blanks(6) + "\n"},
      {"Rem keeps its indentation", "vbs", "  Rem hello\n", "  " + blanks(9) + "\n"},
      {"Rem after a continued line", "vbs", "a = 1 _\nRem hello\n", "a = 1 _\nRem hello\n"},
      {"continuation ends after one line", "vbs", "a = 1 _\nb\nRem c\n", "a = 1 _\nb\n" + blanks(5) + "\n"},
      {"Execute runs text", "vbs", "Execute x\n", std::nullopt},
      {"ExecuteGlobal runs text", "vbs", "executeglobal(s)", std::nullopt},
      {"an identifier that begins with execute", "vbs", "executer = 1\n", "executer = 1\n"},
      {"execute inside a comment", "vbs", "x ' Execute y\n", "x " + blanks(11) + "\n"},
      {"own path", "vbs", "p = WScript.ScriptFullName\n", std::nullopt},
  });
}

// A # opens a comment at the start of a token, so "a#b" and "$#" stay. A here-string needs its
// line to end right after the opening quote and its closing mark at the start of a line; "@'x # c"
// is therefore a plain string that is never closed, and gives no text. Code inside $( ) has its
// comments blanked even within a string. String contents stay in the text, which is why 'iex'
// counts there.
TEST(ScriptText, PowershellComments) {
  run({
      {"comment that names invoke-expression", "ps1", "Write-Host 1 # invoke-expression\n",
       "Write-Host 1 " + blanks(19) + "\n"},
      {"# after a letter is code", "ps1", "a#b", "a#b"},
      {"# after $ is code", "ps1", "$#", "$#"},
      {"unterminated block comment", "ps1", "<# never closed", std::nullopt},
      {"block comment over lines", "ps1", "<# a\r\nb #>\nx", blanks(4) + "\r\n" + blanks(4) + "\nx"},
      {"shortest block comment", "ps1", "<##>x", blanks(4) + "x"},
      {"@' with text after it is no here-string", "ps1", "@'x # c\n", std::nullopt},
      {"here-string keeps #", "ps1", "@'\nx # c\n'@\n", "@'\nx # c\n'@\n"},
      {"@ before a plain string", "ps1", "@'x' # c", "@'x' " + blanks(3)},
      {"indented closing does not close", "ps1", "@'\n  '@\n", std::nullopt},
      {"double here-string with subexpression", "ps1", "@\"\n$(1 # c\n)\n\"@\n",
       "@\"\n$(1 " + blanks(3) + "\n)\n\"@\n"},
      {"doubled quote stays inside the string", "ps1", "'a''b # c' # d", "'a''b # c' " + blanks(3)},
      {"backtick escapes the quote", "ps1", "\"a`\" # c\" # d", "\"a`\" # c\" " + blanks(3)},
      {"unterminated string", "ps1", "'abc", std::nullopt},
      {"unterminated subexpression", "ps1", "\"$(x\"", std::nullopt},
      {"iex in a string counts", "ps1", "Write-Host 'iex'", std::nullopt},
      {"iex as a command", "ps1", "iex $cmd", std::nullopt},
      {"iex after $ does not count", "ps1", "$iex = 1", "$iex = 1"},
      {"iex in a comment does not count", "ps1", "ls # iex", "ls " + blanks(5)},
      {"scriptblock anywhere", "ps1", "[ScriptBlock]::Create($s)", std::nullopt},
  });
}

TEST(ScriptText, JavascriptComments) {
  run({
      {"line comment naming eval", "js", "x = 1; // eval(y)\n", "x = 1; " + blanks(10) + "\n"},
      {"regex after return holds /*", "js", "function f(s) { return /[/*]/.test(s); } // c",
       "function f(s) { return /[/*]/.test(s); } " + blanks(4)},
      {"division after ++", "js", "a++ / 2; // c", "a++ / 2; " + blanks(4)},
      {"division after a name", "js", "a / b; // c", "a / b; " + blanks(4)},
      {"template with a substitution", "js", "`a ${ {b:1}.b } c` // x", "`a ${ {b:1}.b } c` " + blanks(4)},
      {"comment inside a template is text", "js", "`// x`", "`// x`"},
      {"unterminated template", "js", "`abc", std::nullopt},
      {"unterminated substitution", "js", "`a ${b`", std::nullopt},
      {"string broken by a line feed", "js", "'abc\n'", std::nullopt},
      {"escaped quote in a string", "js", "'a\\'b' // c", "'a\\'b' " + blanks(4)},
      {"shortest block comment", "js", "/**/x", blanks(4) + "x"},
      {"block comment too short", "js", "/*/", std::nullopt},
      {"unterminated block comment", "js", "/* abc", std::nullopt},
      {"block comment keeps line ends", "js", "/* a\n b */x", blanks(4) + "\n" + blanks(5) + "x"},
      {"unterminated regex", "js", "x = /abc\n/", std::nullopt},
      {"eval call", "js", "eval(s)", std::nullopt},
      {"new Function", "js", "var f = new Function(s)", std::nullopt},
      {"evaluate is another word", "js", "evaluate(s)", "evaluate(s)"},
      {"regex after a keyword holds //", "js", "instanceof /[//]/", "instanceof /[//]/"},
      {"a longer word ending in a keyword divides", "js", "xinstanceof /[//]/", "xinstanceof /[" + blanks(4)},
      {"the same in text that is not ASCII", "js", "'\xc3\xa9'; xinstanceof /[//]/ // c",
       "'\xc3\xa9'; xinstanceof /[" + blanks(9)},
      {"a keyword in text that is not ASCII", "js", "'\xc3\xa9'; return /[//]/", "'\xc3\xa9'; return /[//]/"},
  });
}

// The rule matcher makes a script's code text only when its bytes hold some
// needle's run of ASCII characters other than the blank: every such run of a
// code text must stand in the bytes as it is.
TEST(ScriptText, CodeTextKeepsItsAsciiRunsAsTheBytesHoldThem) {
  // Each script mixes comments with marks that only look like comments, such as "a//b" in a
  // string. The last two add an invalid byte and a byte-order mark, both of which decoding
  // changes.
  const std::vector<std::pair<std::string, std::string>> scripts = {
      {"bat", "@echo off\r\nrem note here\r\n:: label\r\nset a=b & rem more\r\ncopy x y\r\n"},
      {"vbs", "Dim a ' note\r\nRem old\r\nx = \"it's\" _\r\n & y\r\n"},
      {"ps1", "<# block\n note #>\nWrite-Host \"a # b\" # tail\n$h = @'\n# not\n'@\n"},
      {"js", "var s = 'a//b'; /* c\n d */ f(/re/); // e\nx\xC3\xA9y \xFF z"},
      {"js", "\xEF\xBB\xBFlet q = 1; //c"},
  };
  for (const auto& [extension, bytes] : scripts) {
    const auto code = code_text(extension, bytes);
    ASSERT_TRUE(code) << bytes;
    // In UTF-16 a zero byte follows each ASCII letter, so no run of the code text could be found
    // in the bytes. The rule below is for 8-bit scripts.
    ASSERT_EQ(is_utf16_text(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                          bytes.size())),
              false);
    // Walks the runs of the code text. A blank or a byte of 0x80 and above ends a run, while line
    // ends belong to it.
    for (std::size_t i = 0; i < code->size();) {
      std::size_t end = i;
      while (end < code->size() && static_cast<std::uint8_t>((*code)[end]) < 0x80 && (*code)[end] != ' ') ++end;
      if (end > i) {
        EXPECT_NE(bytes.find(code->substr(i, end - i)), std::string::npos) << code->substr(i, end - i);
      }
      // Steps over the byte that ended the run. For "x = 1" the first run is "x" with end at 1,
      // and the next search starts at 2, on "=".
      i = end + 1;
    }
  }
  // The literal is in two parts because "a" is a hex digit and would otherwise be read into the
  // \xFE escape. The length of 4 keeps the last zero byte.
  const std::string marked("\xFF\xFE" "a\0", 4);
  EXPECT_TRUE(is_utf16_text(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(marked.data()), 4)));
}

// The characters $, - and _ count as parts of a word, so "iex" beside one of them is no match. In
// "iexx iex" the search must go on after its first, longer hit.
TEST(ScriptText, Helpers) {
  struct WordCase {
    std::string text, word;
    bool expected;
  };
  for (const WordCase& c : std::vector<WordCase>{{"x = iex(y)", "iex", true},
                                                 {"$iex", "iex", false},
                                                 {"iex-x", "iex", false},
                                                 {"_iex", "iex", false},
                                                 {"iexx iex", "iex", true},
                                                 {"iex", "iex", true},
                                                 {"", "iex", false}}) {
    EXPECT_EQ(contains_word(c.text, c.word), c.expected) << c.text;
  }
  // Position 1 is the bracket right after a letter, so no token starts there. Positions 2 and 4
  // follow a bracket and a blank, and position 0 has nothing before it.
  const std::u32string chars = U"a(b c";
  EXPECT_TRUE(at_token_start(chars, 0));
  EXPECT_FALSE(at_token_start(chars, 1));
  EXPECT_TRUE(at_token_start(chars, 2));
  EXPECT_TRUE(at_token_start(chars, 4));
}

}  // namespace
}  // namespace app_lib::engine::script_text
