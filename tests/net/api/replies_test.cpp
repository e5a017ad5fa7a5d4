// The API's answer records and the whole-input reader: what reads, what is
// refused with which message, and the written forms passed on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/records/api_replies.h"
#include "net/api/readers.h"

namespace app_lib::api {
namespace {

// "(read)" when the whole text reads as T, else the refusal with its place.
template <class T>
std::string outcome(std::string_view text) {
  // The refusal is shown with its line and column, so tests that use this also fix where reading
  // stopped.
  auto r = parse_json<T>(text);
  return r ? "(read)" : r.error().display();
}

// The refusal's message alone.
template <class T>
std::string message(std::string_view text) {
  // Leaves the position out, so the expected text does not depend on how the sample is laid out.
  auto r = parse_json<T>(text);
  return r ? "(read)" : r.error().message;
}

// Rows are grouped by record, and the texts are compared word for word, so a changed message in
// the reader shows up here even when the same inputs are refused.
TEST(ApiReplyRecords, RefusalsAndSkippedKeys) {
  using Notes = Envelope<std::vector<ReleaseNote>>;
  struct Case {
    std::string got;
    std::string want;
  };
  // The number 18446744073709551616 is 2^64, one past the largest u64, so it is read as floating
  // point and refused by type, while -7 is an integer refused by value. Records also read from
  // arrays by position: [7,"A"] is too short for three fields, and a fourth element gives
  // "trailing characters". An array must hold the optional fields too, so ["h",false] is refused
  // for a record of five. A repeated known key is refused, an unknown one is skipped, and "Data"
  // is not "data".
  const Case cases[] = {
      {message<UserInfo>(R"({"id":7,"name":"A","email":"E"})"), "(read)"},
      {message<UserInfo>(R"({"id":-7,"name":"A","email":"E"})"), "invalid value: integer `-7`, expected u64"},
      {message<UserInfo>(R"({"id":7.0,"name":"A","email":"E"})"),
       "invalid type: floating point `7.0`, expected u64"},
      {message<UserInfo>(R"({"id":"7","name":"A","email":"E"})"), "invalid type: string \"7\", expected u64"},
      {message<UserInfo>(R"({"id":18446744073709551616,"name":"A","email":"E"})"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {message<UserInfo>(R"([7,"A"])"), "invalid length 2, expected struct UserInfo with 3 elements"},
      {message<UserInfo>(R"([7,"A","E","F"])"), "trailing characters"},
      {message<AuthResponse>(R"({"token":"t"})"), "missing field `user`"},
      {message<AuthResponse>(R"({"expires":3600,"token":"t","user":{"id":1,"name":"A","email":"E"}})"),
       "(read)"},
      {message<AuthResponse>(R"({"token":"t","token":"u","user":[1,"A","E"]})"), "duplicate field `token`"},
      {message<ThreatLookupResult>(R"(["h",false])"),
       "invalid length 2, expected struct ThreatLookupResult with 5 elements"},
      {message<ThreatLookupResult>(R"(["h",false,null,null,null])"), "(read)"},
      {message<ThreatLookupResult>(R"({"hash":"h","known":null})"), "invalid type: null, expected a boolean"},
      {message<ThreatLookupResult>("null"), "invalid type: null, expected struct ThreatLookupResult"},
      {message<std::vector<ThreatLookupResult>>(R"({"hash":"h","known":false})"),
       "invalid type: map, expected a sequence"},
      {message<ProfileReply>(R"({"data":null})"), "invalid type: null, expected struct ProfileData"},
      {message<ProfileReply>("{}"), "missing field `data`"},
      {message<IdReply>(R"({"data":{}})"), "missing field `id`"},
      {message<Notes>(R"({"data":null})"), "invalid type: null, expected a sequence"},
      {message<Notes>(R"({"data":[],"data":[]})"), "duplicate field `data`"},
      {message<Notes>(R"({"Data":[]})"), "missing field `data`"},
      {message<Notes>(R"({"data":[{"version":"1","published_at":"x"}]})"), "missing field `notes`"},
      {message<Told>(R"({"email":"E"})"), "missing field `ids`"},
      {message<ErrorBody>("[]"), "invalid length 0, expected struct ErrorBody with 1 element"},
      {message<ErrorBody>(R"("busy")"), "invalid type: string \"busy\", expected struct ErrorBody"},
      {message<ErrorBody>(R"({"message":"a","message":"b"})"), "duplicate field `message`"},
      {message<ModelUpdate>(
           R"({"version":"1","download_url":"u","sha256":"s","size_bytes":-1,"released_at":"r"})"),
       "invalid value: integer `-1`, expected u64"},
      {message<ModelUpdate>(R"({"version":"1","download_url":"u","sha256":"s","size_bytes":1})"),
       "missing field `released_at`"},
      {message<ModelUpdate>(
           R"({"version":"1","download_url":"u","sha256":"s","size_bytes":1,"released_at":"r",)"
           R"("channel":{"x":[1,2]}})"),
       "(read)"},
      {message<SignatureUpdate>(R"(["1","u","s",1])"),
       "invalid length 4, expected struct SignatureUpdate with 5 elements"},
  };
  // EXPECT rather than ASSERT lets the rows after a mismatch still be checked.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ApiReplyRecords, AbsentAndDefaultedFields) {
  // The object form may leave out the last three fields, which then read as empty; the array form
  // of the same record may not.
  auto lookup = parse_json<ThreatLookupResult>(R"({"hash":"h","known":false})");
  ASSERT_TRUE(lookup);
  EXPECT_EQ(*lookup, (ThreatLookupResult{"h", false, std::nullopt, std::nullopt, std::nullopt}));

  // The second text gives the inner record as an empty array, which reads here although an empty
  // array is refused for ErrorBody. The third gives the outer record by position, with the inner
  // object as its first element.
  for (const char* text : {R"({"data":{}})", R"({"data":[]})", R"([{"two_factor_enabled":null}])"}) {
    auto profile = parse_json<ProfileReply>(text);
    ASSERT_TRUE(profile) << text;
    EXPECT_FALSE(profile->data.two_factor_enabled) << text;
  }
  // The unknown key "more" holds nested arrays and objects, and must be skipped as a whole for the
  // rest to read.
  auto on =
      parse_json<ProfileReply>(R"({"data":{"two_factor_enabled":true,"more":[[{"a":[[]]}],{"b":{}}]}})");
  ASSERT_TRUE(on);
  EXPECT_EQ(on->data.two_factor_enabled, true);

  // A null id is a value and is kept as JSON null. That differs from a missing id, which is
  // refused.
  auto null_id = parse_json<IdReply>(R"({"data":{"id":null}})");
  ASSERT_TRUE(null_id);
  EXPECT_TRUE(null_id->data.id.is_null());

  // An absent key and an explicit null mean the same here: no signature facts.
  for (const char* text : {"{}", R"({"signatures":null})"}) {
    auto health = parse_json<HealthResponse>(text);
    ASSERT_TRUE(health) << text;
    EXPECT_FALSE(health->signatures) << text;
  }

  // An optional payload: no `data`, or null, is no payload; a required one is refused.
  for (const char* text : {"{}", R"({"data":null})", R"({"Data":{"version":"1"}})"}) {
    // The third text has "Data" with a capital, which counts as an unknown key, so the payload is
    // absent rather than malformed.
    auto optional = parse_json<Envelope<std::optional<ReleaseNote>>>(text);
    ASSERT_TRUE(optional) << text;
    EXPECT_FALSE(optional->data) << text;
    // The same texts are tried on a required payload, so the pair shows that the difference comes
    // from the optional type and not from the input.
    EXPECT_NE(outcome<Envelope<ReleaseNote>>(text), "(read)") << text;
  }
  // An empty list is a real payload, unlike null, which a list refuses.
  auto notes = parse_json<Envelope<std::vector<ReleaseNote>>>(R"({"data":[]})");
  ASSERT_TRUE(notes);
  EXPECT_TRUE(notes->data.empty());

  // Covers a missing key, a null, a null given by position and an unknown key. None of them is an
  // error; the message is just empty.
  for (const char* text : {"{}", R"({"message":null})", "[null]", R"({"error":"x"})"}) {
    auto body = parse_json<ErrorBody>(text);
    ASSERT_TRUE(body) << text;
    EXPECT_FALSE(body->message) << text;
  }
}

TEST(ApiReplyRecords, WrittenForms) {
  // The input has known before hash, but the written form below puts hash first: the order comes
  // from the record and not from what was read. Absent fields are written as null, not dropped.
  auto read = parse_json<ThreatLookupResult>(R"({"known":true,"hash":"h"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(codec::to_text(*read),
            R"({"hash":"h","known":true,"threat_name":null,"severity":null,"family":null})");
  std::vector<ThreatLookupResult> list = {*read, {"k", true, "Eicar", "high", "Test"}};
  EXPECT_EQ(codec::to_text(list),
            R"([{"hash":"h","known":true,"threat_name":null,"severity":null,"family":null},)"
            R"({"hash":"k","known":true,"threat_name":"Eicar","severity":"high","family":"Test"}])");

  // The newline in the notes is written as a backslash and the letter n, since JSON strings may
  // not hold a raw line break.
  EXPECT_EQ(codec::to_text(std::vector<ReleaseNote>{{"1.2.0", "2024-05-01", "Fixes.\n"}}),
            R"([{"version":"1.2.0","published_at":"2024-05-01","notes":"Fixes.\n"}])");

  Told told{"E", {"x", "y"}};
  EXPECT_EQ(codec::to_text(told), R"({"email":"E","ids":["x","y"]})");
  auto back = parse_json<Told>(codec::to_text(told));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, told);

  // The size is 2^64 - 1, the largest u64. A double cannot hold it exactly, so writing or reading
  // it through floating point would change the digits and fail the checks below.
  SignatureUpdate update{"2024.05", "https://d/s", "abc", 18446744073709551615u, "2024-05-01T00:00:00Z"};
  const std::string text = codec::to_text(update);
  EXPECT_EQ(text, R"({"version":"2024.05","download_url":"https://d/s","sha256":"abc",)"
                  R"("size_bytes":18446744073709551615,"released_at":"2024-05-01T00:00:00Z"})");
  EXPECT_EQ(parse_json<SignatureUpdate>(text), update);
}

TEST(ApiReplyReader, WholeInputRule) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The pair sits on both sides of the nesting limit: 127 open brackets are read, and the 128th is
  // refused.
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  const Case cases[] = {
      {outcome<ErrorBody>(""), "EOF while parsing a value at line 1 column 0"},
      {outcome<ErrorBody>(" \t\r\n "), "EOF while parsing a value at line 2 column 1"},
      {outcome<ErrorBody>("{\"message\":\"x\"}\n   "), "(read)"},
      {outcome<ErrorBody>("{\"message\":\"x\"}\n {}"), "trailing characters at line 2 column 2"},
      {outcome<ErrorBody>("\f{}"), "expected value at line 1 column 1"},
      {outcome<std::vector<ThreatLookupResult>>("[]\n"), "(read)"},
      {outcome<std::vector<ThreatLookupResult>>(R"([{"hash":"h","known":false},])"),
       "trailing comma at line 1 column 29"},
      {outcome<json::Value>(deep_ok), "(read)"},
      {outcome<json::Value>(too_deep), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace app_lib::api
