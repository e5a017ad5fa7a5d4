// Optional record slots, server envelopes and the debug form of records.
#include <gtest/gtest.h>

#include "base/records/debug_text.h"
#include "base/records/record.h"

namespace app_lib::slots_test {

struct BreachSource {
  std::string name;
  std::string url;
};
// Covers the kinds of slot a nested record can have: a required string, optional values that may
// be absent, and members with defaults.
struct BreachStatus {
  std::string state;
  std::optional<std::string> email;
  bool can_check_now = false;
  std::vector<std::string> breaches;
  std::optional<BreachSource> source;
};
// Stands for a server answer whose payload may be missing. The reader tests go through this type
// so that errors deep inside `data` have to travel up through an optional slot.
struct Envelope {
  std::optional<BreachStatus> data;
  std::optional<std::string> message;
};
struct Moved {
  std::uint32_t left_behind = 0;
  bool finished = false;
  std::optional<std::string> note;
};

}  // namespace app_lib::slots_test

namespace app_lib::codec {
using namespace app_lib::slots_test;
// Specialisations must be declared before anything instantiates the codec for these types, which
// is why they sit between the structs and the tests.
template <>
struct RecordInfo<BreachSource> {
  static constexpr std::string_view name = "BreachSource";
  static constexpr auto fields = std::tuple{field("name", &BreachSource::name), field("url", &BreachSource::url)};
};
template <>
struct RecordInfo<BreachStatus> {
  using T = BreachStatus;
  static constexpr std::string_view name = "BreachStatus";
  // kDefault lets a missing key keep the member's initial value. `state` lacks it, so its absence
  // is an error; `email` and `source` lack it too, but being optional they read as empty.
  static constexpr auto fields =
      std::tuple{field("state", &T::state), field("email", &T::email), field("can_check_now", &T::can_check_now, kDefault),
                 field("breaches", &T::breaches, kDefault), field("source", &T::source)};
};
template <>
struct RecordInfo<Envelope> {
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields = std::tuple{field("data", &Envelope::data), field("message", &Envelope::message)};
};
template <>
struct RecordInfo<Moved> {
  static constexpr std::string_view name = "Moved";
  static constexpr auto fields = std::tuple{field("left_behind", &Moved::left_behind),
                                            field("finished", &Moved::finished), field("note", &Moved::note)};
};
}  // namespace app_lib::codec

namespace app_lib::slots_test {
namespace {

// Gives the full error text with its position, or "(read)" when the text is accepted, so an
// unexpected success shows as a mismatch.
std::string read_error(std::string_view text) {
  auto r = codec::from_text<Envelope>(text);
  return r ? "(read)" : r.error().display();
}

TEST(OptionalSlots, EnvelopeData) {
  // An explicit null, an absent key and a null with spaces around it must all leave the slot
  // empty.
  for (const char* none : {R"({"data":null})", "{}", R"({"data" : null , "message":null})"}) {
    auto e = codec::from_text<Envelope>(none);
    ASSERT_TRUE(e) << none << ": " << e.error().display();
    EXPECT_FALSE(e->data);
  }
  // The unknown key `x` holds nested values, so skipping it means passing over a whole array and
  // not just one token.
  auto e = codec::from_text<Envelope>(R"({"data":{"state":"watching"},"x":[true,{"y":1}]})");
  ASSERT_TRUE(e) << e.error().display();
  ASSERT_TRUE(e->data);
  EXPECT_EQ(e->data->state, "watching");
  EXPECT_FALSE(e->data->can_check_now);
  EXPECT_TRUE(e->data->breaches.empty());
  EXPECT_FALSE(e->data->source);
}

TEST(OptionalSlots, FailuresFailTheWholeRecord) {
  // A slot that is present but broken must not quietly turn into an empty one. Column 42 is the
  // brace closing the inner source object, and 34 is the x that spoils `null`. The key `State`
  // does not match `state`, because names are case-sensitive.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data":{"state":"w","source":{"name":"n"}}})", "missing field `url` at line 1 column 42"},
      {R"({"data":{"state":"w","source":nulx}})", "expected ident at line 1 column 34"},
      {R"({"data":{"state":"w","source":nu)", "EOF while parsing a value at line 1 column 32"},
      {R"({"data":{"State":"w"}})", "missing field `state` at line 1 column 21"},
      {R"({"data":5})", "invalid type: integer `5`, expected struct BreachStatus at line 1 column 9"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error(text), want) << text;

  auto v = json::parse(R"({"data":{"state":"w","source":null}})");
  ASSERT_TRUE(v);
  // The result has two layers: the first assertion checks that reading succeeded, the second that
  // a record was present. A null value succeeds with no record.
  auto from_v = codec::optional_record_from_value<Envelope>(*v);
  ASSERT_TRUE(from_v);
  ASSERT_TRUE(*from_v);
  EXPECT_TRUE(codec::optional_record_from_value<Envelope>(json::Value()).value() == std::nullopt);
  // A parsed value no longer knows its place in the text, so the message has no line or column.
  auto bad = codec::from_value<Envelope>(json::Value(3));
  EXPECT_EQ(bad.error().display(), "invalid type: integer `3`, expected struct Envelope");
}

TEST(ValueFields, KeysSortByBytesAndTheLastWriteWins) {
  json::Value obj = json::Value::object();
  // Expected order follows byte values: Z (0x5A), then _ (0x5F), then lower-case letters. Hence
  // "a_b" comes before "ab", and "last" before the longer "last_report".
  for (const char* key : {"listing", "kind", "last_report", "last", "Zed", "_x", "a_b", "ab"}) {
    codec::json_value_field(obj, key, std::string("v"));
  }
  // A second write replaces the value even when its type changes, here from a string to a number,
  // and adds no duplicate key.
  codec::json_value_field(obj, "kind", std::uint32_t{2});
  EXPECT_EQ(json::to_text(obj),
            R"({"Zed":"v","_x":"v","a_b":"v","ab":"v","kind":2,"last":"v","last_report":"v","listing":"v"})");
  // An empty optional still creates its key, holding null.
  codec::json_value_field(obj, "spare", std::optional<double>());
  EXPECT_TRUE(obj.contains("spare"));
  EXPECT_TRUE(obj["spare"].is_null());
}

TEST(DebugText, RecordsAndVariants) {
  // Debug text follows the order of the `fields` tuple and shows optionals as None or Some(...),
  // with quotes inside strings escaped.
  EXPECT_EQ(codec::debug_text(Moved{2, true, std::nullopt}), "Moved { left_behind: 2, finished: true, note: None }");
  EXPECT_EQ(codec::debug_text(Moved{0, false, "a\"b"}),
            "Moved { left_behind: 0, finished: false, note: Some(\"a\\\"b\") }");
  EXPECT_EQ(codec::camel_case("not_reviewed"), "NotReviewed");
}

}  // namespace
}  // namespace app_lib::slots_test

#include "base/records/removal.h"

namespace app_lib::slots_test {
namespace {

TEST(BoxedValues, ARecordHoldsRecordsOfItsOwnType) {
  using engine::watching::Tree;
  Tree inner;
  inner.values.push_back({"Run", {}});
  Tree outer;
  // The subtree is stored inside a Tree of the same type, so one key carries a value and the other
  // an empty tree to check both depths.
  outer.keys.push_back({"Sub", inner});
  outer.keys.push_back({"Empty", Tree{}});
  const std::string text = codec::to_text(outer);
  auto back = codec::from_text<Tree>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, outer);
  EXPECT_EQ(codec::to_text(*back), text);
  Tree copy = outer;
  // Changing the nested tree through the copy must leave `outer` alone. If the two shared the
  // subtree, both would change and still compare equal.
  copy.keys[0].second->values.clear();
  EXPECT_NE(copy, outer);  // copies are deep
}

}  // namespace
}  // namespace app_lib::slots_test
