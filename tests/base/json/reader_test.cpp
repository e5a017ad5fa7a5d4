// The strict JSON reader: numbers at the edges of the double range, values
// that are only skipped, repeated keys, where string faults are placed, and how
// much of the input an error quotes.
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "base/records/record.h"

namespace app_lib::json_reader_test {

struct Entry {
  std::string kind;
  std::uint32_t value = 0;
  bool operator==(const Entry&) const = default;
};
// The keys of a map field are data and not field names, so a repeat inside it follows another rule
// than a repeated record field.
struct Counts {
  std::map<std::string, std::uint32_t> sizes;
};
struct Started {
  std::string id;
};
struct Stopped {};
// The value of `op` in the text picks the alternative. The order here must match the words in
// TaggedInfo<Op>, where `started` is at index 0 as Started is.
struct Op {
  std::variant<Started, Stopped> value;
};
struct Named {
  std::string name;
};
// Here the variant's word wraps its content, as in {"named":...}, instead of standing beside the
// fields as `op` does.
struct Ext {
  std::variant<Named, codec::Unit<0>> value;
};

}  // namespace app_lib::json_reader_test

namespace app_lib::codec {
using namespace app_lib::json_reader_test;
// The specialisations have to be declared before the first from_text call that uses them, as C++
// does not allow specialising a template after it was instantiated. The fields tuple pairs JSON
// keys with member pointers.
template <>
struct RecordInfo<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::tuple{field("kind", &Entry::kind), field("value", &Entry::value)};
};
template <>
struct RecordInfo<Counts> {
  static constexpr std::string_view name = "Counts";
  static constexpr auto fields = std::tuple{field("sizes", &Counts::sizes)};
};
template <>
struct RecordInfo<Started> {
  static constexpr std::string_view name = "Started";
  static constexpr auto fields = std::tuple{field("id", &Started::id)};
};
template <>
struct RecordInfo<Stopped> {
  static constexpr std::string_view name = "Stopped";
  static constexpr auto fields = std::tuple{};
};
template <>
struct TaggedInfo<Op> {
  static constexpr std::string_view name = "Op";
  // The key that holds the variant's word. Leaving it out is a missing field fault, and giving it
  // twice is a duplicate even when both values agree.
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, 2> words{"started", "stopped"};
};
template <>
struct RecordInfo<Named> {
  // Appears in error texts, alone as `struct Named` or behind the enclosing type as `Ext::Named`.
  static constexpr std::string_view name = "Named";
  static constexpr auto fields = std::tuple{field("name", &Named::name)};
};
template <>
struct ExternalInfo<Ext> {
  static constexpr std::string_view name = "Ext";
  static constexpr std::array<std::string_view, 2> words{"named", "none"};
};
}  // namespace app_lib::codec

namespace app_lib::json_reader_test {
namespace {

// Gives the fault's wording with its position, or `(read)` on success, so that one table can list
// accepted and refused texts side by side.
template <class T>
std::string read_error(std::string_view text) {
  auto r = codec::from_text<T>(text);
  return r ? "(read)" : r.error().display();
}

// Overflow and underflow follow from the number's decimal exponent: the
// digits before the point (or the zeros after it) plus the written exponent.
TEST(JsonNumbers, RangeFollowsTheDecimalExponent) {
  // Enough zeros to pass the largest double, about 1.8e308, by digits alone. The written exponent
  // is weighed against them: 1, the zeros and e-300 make 1e100, while 0., the zeros and 1e300 make
  // 1e-101.
  const std::string zeros(400, '0');
  struct Case {
    std::string text;
    double want;  // NaN: the error below is expected
    const char* error;
  };
  // Too large is a fault, too small is not: 1e-400 becomes zero, and a negative number keeps its
  // sign. In the first row 10^400 times 10^-10 is still out of range, and the fault stands at the
  // text's end, 1 + 400 + 4 = 405.
  const Case cases[] = {
      {"1" + zeros + "e-10", NAN, "number out of range at line 1 column 405"},
      {"1" + zeros, NAN, "number out of range at line 1 column 401"},
      {"-1" + zeros + ".5", NAN, "number out of range at line 1 column 404"},
      {"0." + zeros + "1", 0.0, nullptr},
      {"-0." + zeros + "1", -0.0, nullptr},
      {"0." + zeros + "1e300", 1e-101, nullptr},
      {"1" + zeros + "e-300", 1e100, nullptr},
      {"1e400", NAN, "number out of range at line 1 column 5"},
      {"1e-400", 0.0, nullptr},
      {"0e400", 0.0, nullptr},
      {"5e-324", 5e-324, nullptr},
      {"1.7976931348623157e308", 1.7976931348623157e308, nullptr},
      {"1.8e308", NAN, "number out of range at line 1 column 7"},
      // An exponent past 32 bits: out of range at the digit that passes it,
      // unless the number is zero or the exponent negative.
      {"1e2147483647", NAN, "number out of range at line 1 column 12"},
      {"1e2147483648", NAN, "number out of range at line 1 column 12"},
      {"1e21474836470000", NAN, "number out of range at line 1 column 13"},
      {"0.0e99999999999", 0.0, nullptr},
      {"-2e-99999999999", -0.0, nullptr},
      {"123456789012345678901234567890", 1.2345678901234568e29, nullptr},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    // Tested before want is used, because the rows with an error hold NaN, which is unequal even
    // to itself.
    if (c.error) {
      EXPECT_EQ(v ? "(read)" : v.error().display(), c.error) << c.text.substr(0, 40);
      continue;
    }
    ASSERT_TRUE(v) << c.text.substr(0, 40) << ": " << v.error().display();
    ASSERT_TRUE(v->is_number_float()) << c.text.substr(0, 40);
    EXPECT_EQ(v->get<double>(), c.want) << c.text.substr(0, 40);
    // -0.0 == 0.0 holds, so the comparison above would let a lost minus sign through.
    EXPECT_EQ(std::signbit(v->get<double>()), std::signbit(c.want)) << c.text.substr(0, 40);
  }
}

// A decimal with few enough digits is read by one multiplication or division
// by an exact power of ten: every such number, at the edges of that way and
// past them, reads as the library's correctly rounded conversion does.
TEST(JsonNumbers, FloatsReadAsTheCorrectlyRoundedDouble) {
  // A double holds whole numbers exactly up to 2^53 = 9007199254740992 and powers of ten exactly
  // up to 1e22. Several literals sit at and just past these limits, such as 9007199254740993.0 and
  // 1e23.
  std::vector<std::string> texts = {
      "0.1",
      "-0.0",
      "0.0",
      "1.5",
      "1e22",
      "1e23",
      "-1e-22",
      "1e-23",
      "9007199254740992.0",
      "9007199254740993.0",
      "9007199254740992e-22",
      "9007199254740993e-22",
      "900719925474099.3e22",
      "0.30000000000000004",
      "12345678901234567890.5",
      "1.2345678901234567890123",
      "4.9e-324",
      "2.2250738585072014e-308",
      "0.000000000000000000000000000001",
      "123.456e-3",
      "-98765.4321E+2",
  };
  // A fixed seed with plain remainders gives the same texts on every run; the standard specifies
  // the engine's output, but not that of its distributions.
  std::mt19937_64 rng(20270104);
  for (int k = 0; k < 20000; ++k) {
    std::string text = rng() % 2 ? "-" : "";
    // 1 to 12 whole digits and 0 to 11 after the point: some texts stay below 2^53, others have up
    // to 23 digits, more than a double can hold. The first digit is never 0, as JSON allows no
    // leading zero.
    const int whole = 1 + static_cast<int>(rng() % 12), fraction = static_cast<int>(rng() % 12);
    for (int d = 0; d < whole; ++d) text += static_cast<char>('0' + (d == 0 ? 1 + rng() % 9 : rng() % 10));
    if (fraction) text += ".";
    for (int d = 0; d < fraction; ++d) text += static_cast<char>('0' + rng() % 10);
    // Without a fraction an exponent is compulsory, otherwise a text like 123 would be an integer
    // and fail the float check below. The cast comes before the subtraction, which would wrap
    // round in unsigned arithmetic; the result runs from -30 to 30.
    if (!fraction || rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    double want = 0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), want).ec, std::errc()) << text;
    auto v = json::parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error().display();
    ASSERT_TRUE(v->is_number_float()) << text;
    EXPECT_EQ(v->get<double>(), want) << text;
    EXPECT_EQ(std::signbit(v->get<double>()), std::signbit(want)) << text;
  }
}

// A value under a key the record does not know is skipped whatever it holds;
// only its syntax is checked.
TEST(JsonSkip, AnUnknownKeysValueIsNeverRead) {
  std::string deep;
  // Every round opens an object and an array, so the nesting is 10000 levels deep.
  for (int i = 0; i < 5000; ++i) deep += R"({"a":[)";
  for (int i = 0; i < 5000; ++i) deep += "]}";
  // Several of these are refused when read: json::parse rejects 1e400, and a string field rejects
  // bad UTF-8 and lone surrogates. The last row repeats the record's own key name with wrong
  // types, which must not count against the outer `kind`.
  const std::string skipped[] = {
      deep,
      "\"a\xff\xfe b\"",
      "\"\\udc00\"",
      "\"\\ud800x\"",
      "\"\\ud800\\n\"",
      "[1e400,-1e999999999999,0.5e-999]",
      "{\"a\":1,\"a\":{\"b\":2,\"b\":3}}",
      "{\"kind\":5,\"kind\":[]}",
  };
  for (const auto& value : skipped) {
    // The skipped value stands between two known fields, so `value` comes out right only if
    // skipping ends at exactly the right character.
    const std::string text = R"({"kind":"k","x":)" + value + R"(,"value":7})";
    auto r = codec::from_text<Entry>(text);
    ASSERT_TRUE(r) << value.substr(0, 40) << ": " << r.error().display();
    EXPECT_EQ(*r, (Entry{"k", 7}));
  }
}

TEST(JsonSkip, MalformedSkippedValuesGiveTheReadersTexts) {
  // The text before the value, {"kind":"k","x":, is 16 characters long, so the value starts at
  // column 17. In [1,] the closing bracket is the fourth character, which gives 17 + 3 = 20.
  const std::pair<const char*, const char*> cases[] = {
      {"[1,]", "expected value at line 1 column 20"},
      {"[,1]", "expected value at line 1 column 18"},
      {"[}", "expected value at line 1 column 18"},
      {R"({"a":1,})", "key must be a string at line 1 column 24"},
      {"{,}", "key must be a string at line 1 column 18"},
      {"{1:2}", "key must be a string at line 1 column 18"},
      {R"({"a" 1})", "expected `:` at line 1 column 22"},
      {"[1 2]", "expected `,` or `]` at line 1 column 20"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 24"},
      {"01", "invalid number at line 1 column 18"},
      {"1.", "invalid number at line 1 column 19"},
      {"1.x", "invalid number at line 1 column 19"},
      {"-x", "invalid number at line 1 column 18"},
      {"1e+x", "invalid number at line 1 column 20"},
      {"tru ", "expected ident at line 1 column 20"},
      {"\"a\\qb\"", "invalid escape at line 1 column 20"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 22"},
      // Passed over, a control character is placed where it stands.
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
  };
  // The added brace gives the reader a character to stumble over: `1.` fails on it at column 19,
  // but in the table of cut-off texts below it fails at 18, where the text ends.
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(read_error<Entry>(std::string(R"({"kind":"k","x":)") + value + "}"), want) << value;
  }
  // Read, it is taken in first.
  EXPECT_EQ(read_error<Entry>("{\"kind\":\"ab\x01\",\"x\":1}"),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12");
  // Text that ends inside a skipped value.
  const std::pair<const char*, const char*> ends[] = {
      {"", "EOF while parsing a value at line 1 column 16"},
      {"[", "EOF while parsing a list at line 1 column 17"},
      {"[1", "EOF while parsing a list at line 1 column 18"},
      {"{", "EOF while parsing an object at line 1 column 17"},
      {R"({"a")", "EOF while parsing an object at line 1 column 20"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 21"},
      {"\"ab", "EOF while parsing a string at line 1 column 19"},
      {"-", "invalid number at line 1 column 17"},
      {"1.", "invalid number at line 1 column 18"},
      {"1e", "invalid number at line 1 column 18"},
  };
  // No brace is added, so the input ends inside the value, or just before it in the empty row,
  // where column 16 is the colon.
  for (const auto& [value, want] : ends) {
    EXPECT_EQ(read_error<Entry>(std::string(R"({"kind":"k","x":)") + value), want) << value;
  }
}

// In the refused text the second `kind` ends at column 18, and the blank before its colon makes it
// 19.
TEST(JsonKeys, ARepeatedKeyKeepsItsLastValueExceptInARecord) {
  auto v = json::parse(R"({"a":1,"b":{"c":2,"c":3},"a":4})");
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(json::to_text(*v), R"({"a":4,"b":{"c":3}})");

  // A record refuses a field given twice, placed after the blanks that follow
  // the repeated key.
  EXPECT_EQ(read_error<Entry>(R"({"kind":"a","kind" :"b","value":1})"),
            "duplicate field `kind` at line 1 column 19");
  // A map field is an object of the data model: the last value holds.
  auto counts = codec::from_text<Counts>(R"({"sizes":{"a":1,"b":2,"a":3}})");
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(counts->sizes, (std::map<std::string, std::uint32_t>{{"a", 3}, {"b", 2}}));
}

// The tag may come after other fields, as in {"id":"x","op":3}. An unknown word is reported at the
// end of the tag's value: {"op": takes 6 columns and "nope" another 6, giving 12 whether or not
// more fields follow.
TEST(JsonKeys, TaggedRecordsPlaceTagFaultsAtTheTag) {
  // A repeated tag is reported at its second key, at column 22 with the blanks, but a repeated
  // `id` at the object's closing brace, column 34. In the array form the tag comes first and the
  // fields follow by position.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"op":"nope"})",
       "unknown variant `nope`, expected one of `started`, `stopped` at line 1 column 12"},
      {R"({"op":"nope","id":"x"})",
       "unknown variant `nope`, expected one of `started`, `stopped` at line 1 column 12"},
      {R"({"id":"x","op":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 16"},
      {R"({"op":[1]})", "invalid type: sequence, expected variant identifier at line 1 column 6"},
      {R"(["nope"])", "unknown variant `nope`, expected one of `started`, `stopped` at line 1 column 7"},
      {R"({"op":"stopped","op"  :"stopped"})", "duplicate field `op` at line 1 column 22"},
      {R"({"id":"x"})", "missing field `op` at line 1 column 10"},
      {R"({"op":"started","id":"a","id":"b"})", "duplicate field `id` at line 1 column 34"},
      // A repeated key the variant does not know, or one inside a value, is no fault.
      {R"({"op":"started","x":{"y":1,"y":2},"x":0,"id":"a"})", "(read)"},
      {R"(["started","a"])", "(read)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error<Op>(text), want) << text;
}

TEST(JsonStrings, FaultsArePlacedWhereTheyArise) {
  // Columns count bytes: after the nine of {"kind":" the three bytes \xed\xa0\x80 take columns 10
  // to 12 and the closing quote 13. The first literal is split after \xff because b is a hex digit
  // and would be taken into the escape.
  const std::pair<std::string, const char*> cases[] = {
      // Invalid UTF-8 is known once the string is complete: after its closing quote.
      {"{\"kind\":\"a\xff"
       "b\",\"value\":1}",
       "invalid unicode code point at line 1 column 13"},
      {"{\"kind\":\"\xed\xa0\x80\",\"value\":1}", "invalid unicode code point at line 1 column 13"},
      {"{\"kind\":\"a\xff\\n\xc3\",\"value\":1}", "invalid unicode code point at line 1 column 15"},
      {"{\"k\xc0\xaf\":1}", "invalid unicode code point at line 1 column 6"},
      // An escape or control character fault later in the same string comes first.
      {"{\"kind\":\"a\xff\\q\",\"value\":1}", "invalid escape at line 1 column 13"},
      {"{\"kind\":\"a\xff\x01\",\"value\":1}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      // A leading surrogate must be followed by a \u escape.
      {"{\"kind\":\"\\ud800\",\"value\":1}", "unexpected end of hex escape at line 1 column 16"},
      {"{\"kind\":\"\\ud800x\",\"value\":1}", "unexpected end of hex escape at line 1 column 16"},
      {"{\"kind\":\"\\ud800\\n\",\"value\":1}", "unexpected end of hex escape at line 1 column 17"},
      {"{\"kind\":\"\\ud800\\udbff\",\"value\":1}",
       "lone leading surrogate in hex escape at line 1 column 21"},
      {"{\"kind\":\"\\udc00\",\"value\":1}", "lone leading surrogate in hex escape at line 1 column 15"},
      {"{\"kind\":\"\\ud800", "EOF while parsing a string at line 1 column 15"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error<Entry>(text), want) << text;
  // Raw UTF-8 and escapes mix in one string. The surrogate pair joins to one character: 0x10000 +
  // 0x3d * 0x400 + 0x200 = 0x1f600.
  auto ok = codec::from_text<Entry>("{\"kind\":\"\xc3\xa9\\n\\ud83d\\ude00\xe2\x82\xac\",\"value\":1}");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->kind, "é\n😀€");
}

// As a bare string, `named` carries no content, so it is refused as a unit variant where a struct
// variant is needed. An empty array is taken as the list of fields and is one short.
TEST(JsonErrors, ExternallyTaggedVariantsNameTheirKind) {
  EXPECT_EQ(read_error<Ext>(R"({"named":5})"),
            "invalid type: integer `5`, expected struct variant Ext::Named at line 1 column 10");
  EXPECT_EQ(read_error<Ext>(R"({"named":[]})"),
            "invalid length 0, expected struct variant Ext::Named with 1 element at line 1 column 11");
  EXPECT_EQ(read_error<Ext>(R"("named")"),
            "invalid type: unit variant, expected struct variant at line 1 column 7");
  auto v = json::parse(R"({"named":true})");
  ASSERT_TRUE(v);
  // A value that is already parsed has no place in a text, so the fault comes without line and
  // column.
  EXPECT_EQ(codec::from_value<Ext>(*v).error().display(),
            "invalid type: boolean `true`, expected struct variant Ext::Named");
  // A two-way result holds records of their own: newtype variants.
  using Outcome = codec::Either<Named, Started>;
  EXPECT_EQ(read_error<Outcome>(R"({"Ok":5})"),
            "invalid type: integer `5`, expected struct Named at line 1 column 7");
  EXPECT_EQ(read_error<Outcome>(R"("Err")"),
            "invalid type: unit variant, expected newtype variant at line 1 column 5");
}

TEST(JsonErrors, QuotedInputIsEscapedAndCut) {
  auto v = json::parse(R"({"kind":"a\"b\\c\nd\t\u0001\u007f\u0085é","value":1})");
  ASSERT_TRUE(v) << v.error().display();
  (*v)["value"] = "x";
  EXPECT_EQ(codec::from_value<Entry>(*v).error().display(), R"(invalid type: string "x", expected u32)");
  (*v)["value"] = (*v)["kind"];
  // The parser turned the escapes into characters, and the fault writes them out anew: control
  // characters by their code in braces, é as it stands.
  EXPECT_EQ(codec::from_value<Entry>(*v).error().display(),
            R"(invalid type: string "a\"b\\c\nd\t\u{1}\u{7f}\u{85}é", expected u32)");

  // A huge input is quoted by its first 200 characters only.
  const std::string huge(1 << 20, 'z');
  const std::string cut = std::string(text::kQuotedChars, 'z') + "…";
  // The cut shortens the quote but not the position: 21 characters up to the opening quote,
  // 1048576 of z and the closing quote give column 1048598.
  EXPECT_EQ(read_error<Entry>(R"({"kind":"k","value":")" + huge + "\"}"),
            "invalid type: string \"" + cut + "\", expected u32 at line 1 column " +
                std::to_string(huge.size() + 22));
  EXPECT_EQ(read_error<Op>(R"({"op":")" + huge + "\"}"),
            "unknown variant `" + cut + "`, expected one of `started`, `stopped` at line 1 column " +
                std::to_string(huge.size() + 8));
  const std::string dup_key = "{\"kind\":\"k\",\"value\":1,\"" + huge + "\":1,\"" + huge + "\":2}";
  // Entry does not know the repeated key, so it is skipped both times and no duplicate fault
  // arises.
  EXPECT_TRUE(codec::from_text<Entry>(dup_key));
  // Cut between characters, never inside one.
  const std::string accents = [] {
    std::string s;
    // é takes two bytes in UTF-8, so this makes 600 bytes. Quoting 200 characters keeps 400 of
    // them; a limit counted in bytes would keep half as many characters.
    for (int i = 0; i < 300; ++i) s += "é";
    return s;
  }();
  std::string want_accents;
  for (std::size_t i = 0; i < text::kQuotedChars; ++i) want_accents += "é";
  EXPECT_EQ(json::found::string(accents), "string \"" + want_accents + "…\"");
}

}  // namespace
}  // namespace app_lib::json_reader_test
