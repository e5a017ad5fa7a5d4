// The record codec: the exact JSON text the writers produce, and the exact error
// texts the three readers give.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/records/codec_float.h"
#include "base/records/datetime.h"
#include "base/records/record.h"
#include "base/records/update_pipe.h"

namespace app_lib::codec_test {

// The plainest record, with two required fields. Its u32 and its list of u8 give the error tests
// two integer ranges to step over.
struct RawValue {
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const RawValue&) const = default;
};

struct ModuleRun {
  std::string id;
  bool enabled = false;
  bool running = false;
  bool add_on = false;  // written only when true
  bool operator==(const ModuleRun&) const = default;
};

// Gathers the value forms in one record: unsigned, signed, floating, optional, list, map and pair.
// The default comparison makes it unusable for equality once ratio is NaN.
struct Figures {
  std::uint32_t count = 0;
  std::int64_t delta = 0;
  double ratio = 0;
  std::optional<double> spare;
  std::optional<std::string> note;
  std::vector<std::string> tags;  // takes its default when missing
  std::map<std::string, std::uint64_t> sizes;
  std::pair<std::string, std::uint8_t> pair;
  bool operator==(const Figures&) const = default;
};

enum class Level { Error, Warning };

struct Listing {
  std::string category;
  std::string source;
  bool operator==(const Listing&) const = default;
};
struct Listed {
  Listing listing;
  bool operator==(const Listed&) const = default;
};
struct LookAlike {
  std::string brand;
  std::string category;
  bool operator==(const LookAlike&) const = default;
};
// Has no fields, so in a tagged enumeration the tag is all that gets written. All its values are
// equal.
struct TestName {
  bool operator==(const TestName&) const = default;
};
// The variant's order is part of the format's description: alternative 0 goes with the first word
// in TaggedInfo<Reason>, and so on.
struct Reason {
  std::variant<Listed, LookAlike, TestName> value;
  bool operator==(const Reason&) const = default;
};
struct Verdict {
  std::string host;
  Reason reason;
  bool operator==(const Verdict&) const = default;
};

struct Stamped {
  DateTime at;
  std::optional<DateTime> until;
  bool operator==(const Stamped&) const = default;
};

}  // namespace app_lib::codec_test

namespace app_lib::codec {
using namespace app_lib::codec_test;
// The name is what errors print after "expected struct". The order of the fields sets both the
// order of keys in the text and the meaning of positions in the array form, so reordering them
// changes what old arrays mean.
template <>
struct RecordInfo<RawValue> {
  static constexpr std::string_view name = "RawValue";
  static constexpr auto fields = std::tuple{field("kind", &RawValue::kind), field("data", &RawValue::data)};
};
template <>
struct RecordInfo<ModuleRun> {
  static constexpr std::string_view name = "ModuleRun";
  // kOmitEmpty works both ways: add_on is left out of the text while false, and reads as false
  // when the text lacks it.
  static constexpr auto fields =
      std::tuple{field("id", &ModuleRun::id), field("enabled", &ModuleRun::enabled),
                 field("running", &ModuleRun::running), field("add_on", &ModuleRun::add_on, kOmitEmpty)};
};
template <>
struct RecordInfo<Figures> {
  using T = Figures;
  static constexpr std::string_view name = "Figures";
  // The last three fields carry kDefault and may be missing in either form. The optionals spare
  // and note have no such mark: they may be missing from an object but must hold their place in an
  // array, so five elements are the fewest allowed.
  static constexpr auto fields = std::tuple{field("count", &T::count),
                                            field("delta", &T::delta),
                                            field("ratio", &T::ratio),
                                            field("spare", &T::spare),
                                            field("note", &T::note),
                                            field("tags", &T::tags, kDefault),
                                            field("sizes", &T::sizes, kDefault),
                                            field("pair", &T::pair, kDefault)};
};
template <>
struct EnumInfo<Level> {
  static constexpr std::string_view name = "Level";
  // Errors for an unknown word list these in the order given here.
  static constexpr std::array<std::pair<Level, std::string_view>, 2> words{
      {{Level::Error, "error"}, {Level::Warning, "warning"}}};
};
template <>
struct RecordInfo<Listing> {
  static constexpr std::string_view name = "Listing";
  static constexpr auto fields =
      std::tuple{field("category", &Listing::category), field("source", &Listing::source)};
};
template <>
struct RecordInfo<Listed> {
  static constexpr std::string_view name = "Listed";
  static constexpr auto fields = std::tuple{field("listing", &Listed::listing)};
};
template <>
struct RecordInfo<LookAlike> {
  static constexpr std::string_view name = "LookAlike";
  static constexpr auto fields =
      std::tuple{field("brand", &LookAlike::brand), field("category", &LookAlike::category)};
};
template <>
struct RecordInfo<TestName> {
  // The name given to the codec need not be the C++ type's name.
  static constexpr std::string_view name = "Test";
  static constexpr auto fields = std::tuple{};
};
template <>
struct TaggedInfo<Reason> {
  static constexpr std::string_view name = "Reason";
  static constexpr std::string_view tag = "kind";
  // Each word stands at the index of its alternative in Reason::value. Swapping two words would
  // make one alternative be written and read under the other's tag.
  static constexpr std::array<std::string_view, 3> words{"listed", "look_alike", "test"};
};
template <>
struct RecordInfo<Verdict> {
  static constexpr std::string_view name = "Verdict";
  static constexpr auto fields = std::tuple{field("host", &Verdict::host), field("reason", &Verdict::reason)};
};
template <>
struct RecordInfo<Stamped> {
  static constexpr std::string_view name = "Stamped";
  static constexpr auto fields = std::tuple{field("at", &Stamped::at), field("until", &Stamped::until)};
};
}  // namespace app_lib::codec

namespace app_lib::codec_test {
namespace {

using codec::from_buffered;
using codec::from_text;
using codec::from_value;
using codec::to_text;
using codec::to_value;

// Gives the error's text, or "(read)" on success, so tables can mix inputs that fail with inputs
// that must pass.
template <class T>
std::string text_error(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? "(read)" : r.error().display();
}
// Parses into a value first and reads the record from that. By then the places in the text are
// gone, so these errors have no line or column.
template <class T>
std::string value_error(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error().display();
  auto r = from_value<T>(*v);
  return r ? "(read)" : r.error().display();
}
// Takes the same way as value_error but through from_buffered, the third reader, whose wording
// differs for arrays that are too long.
template <class T>
std::string buffered_error(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error().display();
  auto r = from_buffered<T>(*v);
  return r ? "(read)" : r.error().display();
}

TEST(RecordWriters, TextIsCompactInDeclarationOrderAndValueIsSorted) {
  ModuleRun m{"usb", true, false, false};
  EXPECT_EQ(to_text(m), R"({"id":"usb","enabled":true,"running":false})");
  // The value form sorts its keys, so "enabled" comes before "id" here although id is declared
  // first.
  EXPECT_EQ(json::to_text(to_value(m)), R"({"enabled":true,"id":"usb","running":false})");
  m.add_on = true;
  EXPECT_EQ(to_text(m), R"({"id":"usb","enabled":true,"running":false,"add_on":true})");

  update_pipe::Reply reply{false, true, std::nullopt};
  // An unset reason is left out, not written as null.
  EXPECT_EQ(to_text(reply), R"({"accepted":false,"busy":true})");
  reply.reason = "busy with another";
  EXPECT_EQ(to_text(reply), R"({"accepted":false,"busy":true,"reason":"busy with another"})");
}

TEST(RecordWriters, FieldForms) {
  Figures f;
  // The largest u32, and below it the smallest i64, must come out digit for digit. A detour
  // through double would round the second kind of number elsewhere in its range.
  f.count = 4294967295u;
  f.delta = std::numeric_limits<std::int64_t>::min();
  f.ratio = 2.0;
  f.note = std::nullopt;
  f.tags = {"a", "b"};
  // Given with b first; the map orders its keys, so "a" is written first.
  f.sizes = {{"b", 2}, {"a", 1}};
  f.pair = {"x", 255};
  EXPECT_EQ(to_text(f),
            R"({"count":4294967295,"delta":-9223372036854775808,"ratio":2.0,"spare":null,"note":null,)"
            R"("tags":["a","b"],"sizes":{"a":1,"b":2},"pair":["x",255]})");
  const json::Value v = to_value(f);
  // The value form keeps the three number kinds apart, so a count does not turn into a floating
  // number on its way.
  EXPECT_TRUE(v["count"].is_number_unsigned());
  EXPECT_TRUE(v["delta"].is_number_integer());
  EXPECT_TRUE(v["ratio"].is_number_float());

  // Not-finite doubles are null in both writers; 0.0 stays a double.
  for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
    // JSON has no spelling for NaN or the infinities. An optional that holds one is also written
    // as null, and so cannot be told from an empty one afterwards.
    f.ratio = bad;
    f.spare = bad;
    EXPECT_NE(to_text(f).find(R"("ratio":null,"spare":null)"), std::string::npos);
    EXPECT_TRUE(to_value(f)["ratio"].is_null());
  }
  f.ratio = 0.0;
  EXPECT_TRUE(to_value(f)["ratio"].is_number_float());

  RawValue raw{1, {0, 127, 255}};
  EXPECT_EQ(to_text(raw), R"({"kind":1,"data":[0,127,255]})");
  raw.data.clear();
  // Without kOmitEmpty an empty list is still written.
  EXPECT_EQ(to_text(raw), R"({"kind":1,"data":[]})");
}

TEST(RecordWriters, DoublesAreShortestRoundTrip) {
  // The pairs mark where the layout changes: 1e15 is written out with its zeros and 1e16 gets an
  // exponent. Whole numbers keep ".0" so that they stay floating. 5e-324 and
  // 1.7976931348623157e308 are the smallest and largest positive doubles.
  const std::pair<double, const char*> cases[] = {{2.0, "2.0"},
                                                  {0.1, "0.1"},
                                                  {-1.5, "-1.5"},
                                                  {1e21, "1e21"},
                                                  {1.5e-7, "1.5e-7"},
                                                  {123456.0, "123456.0"},
                                                  {1e15, "1000000000000000.0"},
                                                  {1e16, "1e16"},
                                                  {0.0001, "0.0001"},
                                                  {5e-324, "5e-324"},
                                                  {1.7976931348623157e308, "1.7976931348623157e308"}};
  for (const auto& [v, want] : cases) {
    std::string out;
    json::TextWriter(out).floating(v);
    EXPECT_EQ(out, want);
    auto back = from_text<double>(out);
    ASSERT_TRUE(back);
    // Equality is exact, with no tolerance: the shortest text must still lead back to the very
    // same double.
    EXPECT_EQ(*back, v) << out;
  }
}

TEST(RecordWriters, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\tb\"c", R"("a\tb\"c")"},
      {"back\\slash", R"("back\\slash")"},
      {"\x01\x1f\b\f\n\r", R"("\u0001\u001f\b\f\n\r")"},
      {"é/\x7f", "\"é/\x7f\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_text(in), want);
}

TEST(RecordWriters, PrettyLayout) {
  ModuleRun m{"usb", true, false, false};
  // The second argument is the number of spaces per level. An empty list stays closed up as []
  // instead of opening a line.
  EXPECT_EQ(codec::to_pretty_text(m, 2),
            "{\n  \"id\": \"usb\",\n  \"enabled\": true,\n  \"running\": false\n}");
  RawValue raw{1, {}};
  EXPECT_EQ(codec::to_pretty_text(raw, 4), "{\n    \"kind\": 1,\n    \"data\": []\n}");
  EXPECT_EQ(json::to_pretty_text(json::Value::array({1, json::Value::array({2})}), 1),
            "[\n 1,\n [\n  2\n ]\n]");
}

TEST(RecordWriters, TaggedEnumerations) {
  Verdict test{"example.test", Reason{TestName{}}};
  // The tag stands beside the alternative's own fields in one object; with no fields, the tag is
  // alone.
  EXPECT_EQ(to_text(test), R"({"host":"example.test","reason":{"kind":"test"}})");
  Verdict listed{"bad.example", Reason{Listed{Listing{"malware", "feed"}}}};
  EXPECT_EQ(
      to_text(listed),
      R"({"host":"bad.example","reason":{"kind":"listed","listing":{"category":"malware","source":"feed"}}})");
  EXPECT_EQ(json::to_text(to_value(listed.reason)),
            R"({"kind":"listed","listing":{"category":"malware","source":"feed"}})");
  auto back = from_text<Verdict>(to_text(listed));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, listed);
  auto from_val = from_value<Verdict>(to_value(listed));
  ASSERT_TRUE(from_val);
  EXPECT_EQ(*from_val, listed);
}

TEST(RecordWriters, EitherAndWords) {
  using Outcome = codec::Either<RawValue, Level>;
  // Written as an object with one key, Ok for the first type and Err for the second.
  EXPECT_EQ(to_text(Outcome{RawValue{2, {9}}}), R"({"Ok":{"kind":2,"data":[9]}})");
  EXPECT_EQ(to_text(Outcome{Level::Warning}), R"({"Err":"warning"})");
  auto back = from_text<Outcome>(R"({"Err":"error"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<Level>(back->value), Level::Error);
  EXPECT_EQ(text_error<Outcome>(R"({"Maybe":1})"),
            "unknown variant `Maybe`, expected one of `Ok`, `Err` at line 1 column 8");
  // The number of keys is checked before the contents: 1 is no RawValue either, but the error
  // speaks of the keys.
  EXPECT_EQ(value_error<Outcome>(R"({"Ok":1,"Err":2})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<Outcome>("7"), "invalid type: integer `7`, expected string or map");
}

TEST(RecordReaders, ObjectAndArrayFormsReadTheSame) {
  const ModuleRun want{"usb", true, false, false};
  // Four spellings of one record: in order, shuffled with an unknown nested field to skip, as an
  // array without add_on, and as a full array with blanks.
  for (const char* text : {R"({"id":"usb","enabled":true,"running":false})",
                           R"({"running":false,"x":{"deep":[1,{"a":null}]},"enabled":true,"id":"usb"})",
                           R"(["usb",true,false])", R"( [ "usb" , true , false , false ] )"}) {
    auto t = from_text<ModuleRun>(text);
    ASSERT_TRUE(t) << text << ": " << t.error().display();
    EXPECT_EQ(*t, want);
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    auto fv = from_value<ModuleRun>(*v);
    ASSERT_TRUE(fv) << text << ": " << fv.error().display();
    EXPECT_EQ(*fv, want);
  }
  // A record written by the value writer reads back equal.
  auto again = from_text<ModuleRun>(json::to_text(to_value(want)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, want);
}

struct ErrorCase {
  const char* text;
  const char* want;
};

TEST(RecordReaders, TextErrors) {
  // Lines and columns count from 1, and a column mostly names the last character read: in
  // {"kind":"1" the string ends at column 11. After a line break columns start anew, and empty
  // text gives column 0. Faults inside the unknown field x still refuse the record, since skipped
  // text must be valid JSON too.
  const ErrorCase cases[] = {
      {R"({"kind":1})", "missing field `data` at line 1 column 10"},
      {R"({"kind":1,"kind":2,"data":[]})", "duplicate field `kind` at line 1 column 16"},
      {R"({"kind":"1","data":[]})", "invalid type: string \"1\", expected u32 at line 1 column 11"},
      {R"({"kind":4294967296,"data":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"({"kind":-1,"data":[]})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"({"kind":1.5,"data":[]})", "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
      {R"({"kind":null,"data":[]})", "invalid type: null, expected u32 at line 1 column 12"},
      {R"({"kind":1,"data":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 21"},
      {R"({"kind":1,"data":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
      {"[1]", "invalid length 1, expected struct RawValue with 2 elements at line 1 column 3"},
      {"[1,[],3]", "trailing characters at line 1 column 7"},
      {"[1,[],]", "trailing comma at line 1 column 7"},
      {"5", "invalid type: integer `5`, expected struct RawValue at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct RawValue at line 1 column 3"},
      {R"({"kind":1,"data":[1,2)", "EOF while parsing a list at line 1 column 21"},
      {R"({"kind":1,)", "EOF while parsing a value at line 1 column 10"},
      {R"({"kind":1)", "EOF while parsing an object at line 1 column 9"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"kind":1,"data":[]} x)", "trailing characters at line 1 column 22"},
      {"{\n  \"kind\": 1,\n  \"data\": [],\n}", "trailing comma at line 4 column 1"},
      {"{\"kind\" 1}", "expected `:` at line 1 column 9"},
      {"{\"kind\":1 \"data\":[]}", "expected `,` or `}` at line 1 column 11"},
      {"{kind:1}", "key must be a string at line 1 column 2"},
      {"{\"kind\":01}", "invalid number at line 1 column 10"},
      {"{\"kind\":tru}", "expected ident at line 1 column 12"},
      {"{\"kind\":1,\"data\":[],\"x\":\"a\\qb\"}", "invalid escape at line 1 column 28"},
      {"{\"kind\":1,\"data\":[],\"x\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 26"},
      {"{\"kind\":1e999,\"data\":[]}", "number out of range at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<RawValue>(c.text), c.want) << c.text;
}

TEST(RecordReaders, ValueAndBufferedErrors) {
  // One array, two wordings: the value reader asks for fewer elements, the buffered reader names
  // the number it wants. The case after shows that number's singular, "1 element".
  EXPECT_EQ(value_error<RawValue>("[1,[],3]"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(buffered_error<RawValue>("[1,[],3]"), "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(buffered_error<Listed>(R"([{"category":"a","source":"b"},1])"),
            "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(value_error<RawValue>("[1]"), "invalid length 1, expected struct RawValue with 2 elements");
  EXPECT_EQ(value_error<RawValue>(R"({"data":[]})"), "missing field `kind`");
  EXPECT_EQ(value_error<RawValue>(R"({"kind":4294967296,"data":[]})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(value_error<RawValue>(R"({"kind":-1,"data":[]})"), "invalid value: integer `-1`, expected u32");
  // The largest u32 reads, which with 4294967296 above pins the limit from both sides.
  EXPECT_EQ(value_error<RawValue>(R"({"kind":4294967295,"data":[]})"), "(read)");
  EXPECT_EQ(value_error<RawValue>("true"), "invalid type: boolean `true`, expected struct RawValue");
  EXPECT_EQ(value_error<RawValue>("null"), "invalid type: null, expected struct RawValue");
}

TEST(RecordReaders, DefaultsAndOptionals) {
  // The ratio is given as the integer 3, which a floating field accepts. The field note is missing
  // and reads as empty.
  auto f = from_text<Figures>(R"({"count":1,"delta":-2,"ratio":3,"spare":null})");
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->ratio, 3.0);
  EXPECT_FALSE(f->spare);
  EXPECT_FALSE(f->note);
  EXPECT_TRUE(f->tags.empty());
  // Array form: trailing fields with a default may be missing; an optional
  // without a default may not.
  EXPECT_EQ(text_error<Figures>("[1,-2,3.5]"),
            "invalid length 3, expected struct Figures with 8 elements at line 1 column 10");
  auto arr = from_text<Figures>("[1,-2,3.5,null,\"n\"]");
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(*arr->note, "n");
  // A pair is an array of fixed length, so its default helps when the whole field is missing but
  // not when one half is.
  EXPECT_EQ(text_error<Figures>(R"({"count":1,"delta":-2,"ratio":3,"pair":["x"]})"),
            "invalid length 1, expected a tuple of size 2 at line 1 column 44");
  // An omitted-when-empty field reads back as empty.
  auto m = from_text<ModuleRun>(R"({"id":"x","enabled":false,"running":true})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->add_on);
}

TEST(RecordReaders, WordEnumerations) {
  // A word may also come as an object with that word as its one key and null as its value.
  // Anything but null is refused, as is a second key.
  const std::pair<const char*, const char*> cases[] = {
      {R"("warning")", "(read)"},
      {R"({"warning":null})", "(read)"},
      {R"({"warning":1})", "invalid type: integer `1`, expected unit at line 1 column 12"},
      {R"("info")", "unknown variant `info`, expected one of `error`, `warning` at line 1 column 6"},
      {R"({"warning":null,"x":1})", "expected value at line 1 column 15"},
      {"7", "expected value at line 1 column 1"},
      {" ", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(text_error<Level>(text), want) << text;
  EXPECT_EQ(value_error<Level>(R"({"warning":null})"), "(read)");
  EXPECT_EQ(value_error<Level>(R"({"a":null,"b":null})"),
            "invalid value: map, expected map with a single key");
  // The value reader knows the kind it was given and names it, where the text reader just says
  // "expected value".
  EXPECT_EQ(value_error<Level>("[]"), "invalid type: sequence, expected string or map");
}

TEST(RecordReaders, TaggedEnumerations) {
  // The tag decides how everything else is read, so its absence is the fault reported, even though
  // listing itself would read.
  EXPECT_EQ(text_error<Reason>(R"({"listing":{"category":"a","source":"b"}})"),
            "missing field `kind` at line 1 column 41");
  EXPECT_EQ(text_error<Reason>(R"({"kind":"nope"})"),
            "unknown variant `nope`, expected one of `listed`, `look_alike`, `test` at line 1 column 14");
  EXPECT_EQ(text_error<Reason>(R"({"kind":"listed"})"), "missing field `listing` at line 1 column 17");
  // In the array form the first element is the tag, so an empty array lacks it.
  EXPECT_EQ(text_error<Reason>("[]"), "missing field `kind` at line 1 column 2");
  EXPECT_EQ(
      text_error<Reason>(R"(["look_alike","Bank"])"),
      "invalid length 1, expected struct variant Reason::LookAlike with 2 elements at line 1 column 21");
  EXPECT_EQ(text_error<Reason>("3"),
            "invalid type: integer `3`, expected internally tagged enum Reason at line 1 column 1");
  EXPECT_EQ(value_error<Reason>(R"({"kind":3})"), "invalid type: integer `3`, expected variant identifier");
  // A field that comes twice: a first value of the wrong type is that fault,
  // one that reads makes the second the duplicate.
  EXPECT_EQ(text_error<Reason>(R"({"kind":"look_alike","brand":1,"brand":"x","category":"c"})"),
            "invalid type: integer `1`, expected a string at line 1 column 58");
  // Column 58 is the end of the text, not the place of the second brand. Faults in the fields of a
  // tagged record are reported there.
  EXPECT_EQ(text_error<Reason>(R"({"kind":"look_alike","brand":"x","brand":1,"category":"c"})"),
            "duplicate field `brand` at line 1 column 58");
  // Repeats matter only for known fields; other is skipped both times.
  EXPECT_EQ(text_error<Reason>(R"({"kind":"look_alike","other":1,"other":"x","brand":"x","category":"c"})"),
            "(read)");
  // The tag may come after other fields, so what precedes it has to be held until the tag is
  // known.
  auto t = from_text<Reason>(R"({"extra":[1,2],"kind":"test"})");
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->value.index(), 2u);
}

TEST(RecordReaders, KeysAreMatchedExactly) {
  // The result is the field's index in declaration order: id is 0, enabled 1.
  EXPECT_EQ(codec::match_record_key<ModuleRun>("enabled"), 1u);
  EXPECT_EQ(codec::match_record_key<ModuleRun>("Enabled"), std::nullopt);
  // "Id" is an unknown key and is skipped, so it neither fills id nor makes the later "id" a
  // duplicate.
  EXPECT_EQ(text_error<ModuleRun>(R"({"Id":"x","id":"y","enabled":true,"running":true})"), "(read)");
  EXPECT_EQ(text_error<ModuleRun>(R"({"Id":"x","enabled":true,"running":true})"),
            "missing field `id` at line 1 column 40");
  std::string sink = "expected ";
  // The description is appended; what the string held before stays.
  codec::describe_record<RawValue>(sink);
  EXPECT_EQ(sink, "expected struct RawValue");
}

TEST(DateTimes, WrittenWithTheFewestFractionDigits) {
  const DateTime base = DateTime::from_civil(2024, 3, 5, 7, 8, 9);
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 2'000 nanoseconds fit in
  // six digits, while 1'500 needs nine. Trailing zeros within a group stay, as in .120.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "2024-03-05T07:08:09Z"},
      {120'000'000, "2024-03-05T07:08:09.120Z"},
      {1'000'000, "2024-03-05T07:08:09.001Z"},
      {2'000, "2024-03-05T07:08:09.000002Z"},
      {1'500, "2024-03-05T07:08:09.000001500Z"},
      {1, "2024-03-05T07:08:09.000000001Z"},
  };
  for (const auto& [nanos, want] : cases) {
    DateTime t = base;
    t.nanos = nanos;
    EXPECT_EQ(t.to_rfc3339(), want);
    auto back = DateTime::parse_rfc3339(want);
    ASSERT_TRUE(back) << want;
    EXPECT_EQ(*back, t);
  }
  // A year beyond four digits gets a plus sign. Below, second 60 survives as a leap second, and a
  // time just before 1970 has a negative count.
  EXPECT_EQ(DateTime::from_civil(10000, 1, 1, 0, 0, 0).to_rfc3339(), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(DateTime::from_civil(2016, 12, 31, 23, 59, 60).to_rfc3339(), "2016-12-31T23:59:60Z");
  EXPECT_EQ(DateTime::from_civil(1969, 12, 31, 23, 59, 59).seconds, -1);
  EXPECT_EQ(base.to_rfc3339_offset(), "2024-03-05T07:08:09+00:00");
}

TEST(DateTimes, ReadWithAnyOffset) {
  // The offset is taken off on reading: 09:08:09 at +02:00 is 07:08:09 in UTC. The original offset
  // is not written back.
  auto t = DateTime::parse_rfc3339("2024-03-05T09:08:09+02:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->to_rfc3339(), "2024-03-05T07:08:09Z");
  EXPECT_TRUE(DateTime::parse_rfc3339("2024-03-05 07:08:09z"));
  // Well formed, but February has no 30th day, so the error is about range and not about the
  // characters.
  EXPECT_EQ(DateTime::parse_rfc3339("2024-02-30T00:00:00Z").error(), "input is out of range");
  EXPECT_EQ(DateTime::parse_rfc3339("2024-03-05").error(), "premature end of input");
  EXPECT_EQ(DateTime::parse_rfc3339("2024-03-05T07:08:09Zx").error(), "trailing input");
  // A bad time inside a record gets the place added, here the end of the string at column 17.
  EXPECT_EQ(text_error<Stamped>(R"({"at":"yesterday","until":null})"),
            "input contains invalid characters at line 1 column 17");
  Stamped s{DateTime::from_civil(2025, 3, 1, 8, 15, 0, 250'000'000), std::nullopt};
  EXPECT_EQ(to_text(s), R"({"at":"2025-03-01T08:15:00.250Z","until":null})");
}

TEST(RecordReaders, FloatsBeyondTheirRangeBecomeInfinite) {
  // 1e39 fits a double but not a float, whose largest value is about 3.4e38, so it becomes
  // infinite. A number too large even for a double, like 1e999 above, is an error instead.
  EXPECT_EQ(*from_text<float>("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*from_text<float>("-1e39"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(*from_text<float>("1.5"), 1.5f);
}

TEST(JsonReader, LimitsAndStrictness) {
  // Deep nesting is refused with an error before it can use up the stack; 200 levels fail and 127
  // pass.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_EQ(json::parse(deep).error().message, "recursion limit exceeded");
  std::string ok(127, '[');
  ok += std::string(127, ']');
  EXPECT_TRUE(json::parse(ok));
  // A skipped value has no depth limit.
  EXPECT_EQ(text_error<RawValue>(R"({"kind":1,"data":[],"x":)" + deep + "}"), "(read)");
  json::Limits small;
  small.max_bytes = 8;
  EXPECT_EQ(json::parse("[1,2,3,4,5]", small).error().message,
            "the JSON text is 11 bytes, over the limit of 8 bytes");
  // A plain value lets the last of two equal keys win, while the record reader calls the second
  // one a duplicate.
  EXPECT_EQ(json::parse(R"({"a":1,"a":2})").value(), json::Value({{"a", 2}}));
  EXPECT_EQ(json::parse("\"\xff\"").error().message, "invalid unicode code point");
  EXPECT_EQ(json::parse("\"\\ud800\"").error().display(), "unexpected end of hex escape at line 1 column 8");
  auto s = json::parse("\"\\u00e9\\ud83d\\ude00\"");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get<std::string>(), "é😀");
  // The largest u64 and the smallest i64 stay integers. One more than the largest u64 fits neither
  // and becomes floating, and so does -0, since an integer has no negative zero.
  auto n = json::parse("[18446744073709551615,-9223372036854775808,18446744073709551616,-0]");
  ASSERT_TRUE(n);
  EXPECT_TRUE((*n)[0].is_number_unsigned());
  EXPECT_TRUE((*n)[1].is_number_integer());
  EXPECT_TRUE((*n)[2].is_number_float());
  EXPECT_TRUE((*n)[3].is_number_float());
}

}  // namespace
}  // namespace app_lib::codec_test
