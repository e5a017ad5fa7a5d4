#include "base/json/writer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <fmt/format.h>

namespace app_lib::json_writer_test {

// The escaping a byte at a time, as the system writes strings everywhere:
// the short forms where JSON has one, "\u00XX" for the other control bytes.
std::string escaped_bytewise(std::string_view text) {
  static const std::map<char, std::string_view> kShort = {{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"},
                                                          {'\t', "\\t"}, {'\n', "\\n"},  {'\f', "\\f"},
                                                          {'\r', "\\r"}};
  std::string out = "\"";
  for (const char ch : text) {
    if (auto it = kShort.find(ch); it != kShort.end()) {
      out += it->second;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(ch));
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Long runs are passed over many bytes at a time: every byte that needs an
// escape is found wherever it falls in a run (its first and last byte, either
// side of each 8- and 16-byte step, at the text's end), and bytes that need
// none (0x7F, UTF-8, the slash) are written as they stand.
TEST(JsonWriter, EscapesEveryByteThatNeedsItWhereverItFallsInARun) {
  const std::string fillers[] = {"a", "/", "\x7f", "\xc3\xa9", "\xff"};
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1f", "\t", std::string(1, '\0')};
  for (const auto& filler : fillers) {
    for (const auto& special : specials) {
      for (std::size_t length = 0; length <= 40; ++length) {
        std::string plain;
        while (plain.size() < length) plain += filler;
        plain.resize(length);
        const std::string prefix = "{\"k\":";
        std::string out = prefix;
        json::append_escaped(out, plain);
        ASSERT_EQ(out, prefix + escaped_bytewise(plain)) << "no escape, " << length << " bytes";
        for (std::size_t at = 0; at <= length; ++at) {
          std::string text = plain;
          text.insert(at, special);
          if (at + 3 < text.size()) text.insert(at + 3, special);  // a second one just after
          out = prefix;
          json::append_escaped(out, text);
          ASSERT_EQ(out, prefix + escaped_bytewise(text)) << length << " bytes, escape at " << at;
        }
      }
    }
  }
  std::string every;
  for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
  std::string out;
  json::append_escaped(out, every + every);
  EXPECT_EQ(out, escaped_bytewise(every + every));
  EXPECT_EQ(json::to_text(json::Value(std::string(200000, 'A') + "\"")),
            "\"" + std::string(200000, 'A') + "\\\"\"");
}

}  // namespace app_lib::json_writer_test
