// The visible text of web pages: what is left out, what character references
// and white space become, and which contents have none.
#include "engine/script_text/html_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace app_lib::engine::script_text {
namespace {

// The comparison is of whole strings, so blanks at the ends count too: a page that ends in a
// closed block tag keeps its last blank, as "c " shows, while one that opens with a tag has no
// blank in front.
TEST(VisibleText, WhatAReaderSees) {
  struct Case {
    const char* what;
    std::string page;
    std::string seen;
  };
  // Block tags, scripts and styles each leave a break, and breaks in a row shrink to one blank:
  // "</p><p>" between "one" and "two" gives a single one. Comments and inline tags leave nothing,
  // so the letters on both sides join. Code points that cannot stand for a character (zero, a
  // surrogate, a number too long for 32 bits) each become U+FFFD, the bytes EF BF BD.
  const std::vector<Case> cases = {
      {"plain text", "files were encrypted", "files were encrypted"},
      {"inline tags join", "en<b>crypt</b><span class=\"x\">ed</span>", "encrypted"},
      {"block tags part", "<p>one</p><p>two</p><br>three<li>four", "one two three four"},
      {"white space runs", "a \t\r\n  b", "a b"},
      {"comments", "a<!-- hidden > still hidden -->b<!-- open to the end", "ab"},
      {"script and style bodies", "<script>if (a < b) x = '</p>';</script>a<STYLE>p{}</style >b", "a b"},
      {"a script never closed", "a<script>hidden", "a "},
      {"declarations", "<!DOCTYPE html><?xml version=\"1.0\"?>a", "a"},
      {"attributes, quoted and not, with a >", "<div title='a > b' data-x=y>c</div>", "c "},
      {"a link's address beside it", "<a href=\"http://x.onion/?a=1&amp;b=2\" title=t>site</a>",
       "http://x.onion/?a=1&b=2 site"},
      {"named references", "&lt;a&gt; &amp; &quot;q&quot; &apos;", "<a> & \"q\" '"},
      {"the old five need no semicolon", "&amp &lt &gt &quot x&nbspy", "& < > \" x y"},
      {"other names need one", "&copy &copy;", "&copy \xC2\xA9"},
      {"unknown names stay", "&unknown; &", "&unknown; &"},
      {"numeric references", "&#65;&#x42;&#X63;&#100", "ABcd"},
      {"numeric references out of range", "&#0;&#xD800;&#99999999999;",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"invisible characters",
       "en&shy;cr\xC2\xAD"
       "yp&#x200B;ted\xE2\x80\x8D",
       "encrypted"},
      {"a < that starts no tag", "a < b <3 <", "a < b <3 <"},
      {"non-ASCII text", "caf\xC3\xA9 &eacute;", "caf\xC3\xA9 &eacute;"},
  };
  for (const Case& c : cases) {
    const auto seen = visible_text("html", bytes_of(c.page));
    // Stops the test at a page without text, because the next line reads through the optional.
    ASSERT_TRUE(seen) << c.what;
    EXPECT_EQ(*seen, c.seen) << c.what;
  }
}

TEST(VisibleText, OnlyWebPagesThatReadAsText) {
  struct Case {
    const char* what;
    std::string extension;
    std::string content;
    std::optional<std::string> seen;
  };
  // Contents with zero bytes give their length, since a plain literal would end at the first zero.
  // The UTF-16 pages count 10: two bytes of mark and four characters of two bytes.
  const std::vector<Case> cases = {
      {"html", "html", "<i>a</i>", "a"},
      {"capitals", "HTM", "<i>a</i>", "a"},
      {"an application page", "hta", "<i>a</i>", "a"},
      {"xhtml", "xhtml", "<i>a</i>", "a"},
      {"a text file", "txt", "<i>a</i>", std::nullopt},
      {"a script", "js", "<i>a</i>", std::nullopt},
      {"UTF-16LE with a mark", "html", std::string("\xFF\xFE<\0i\0>\0a\0", 10), "a"},
      {"UTF-16BE with a mark", "html", std::string("\xFE\xFF\0<\0i\0>\0a", 10), "a"},
      {"UTF-8 with a mark", "html", "\xEF\xBB\xBF<i>a</i>", "a"},
      {"a zero byte in 8-bit text", "html", std::string("<i>a\0</i>", 9), std::nullopt},
  };
  // Both sides are optionals, so a refused page (nullopt) differs from a page whose text is empty.
  for (const Case& c : cases) EXPECT_EQ(visible_text(c.extension, bytes_of(c.content)), c.seen) << c.what;
}

}  // namespace
}  // namespace app_lib::engine::script_text
