/*
 * Pins the JSON of the location records in both directions. An Outcome holds either a Reading or a
 * Failure and is an object with the single key "Ok" or "Err"; Location and LocateAsked are plain
 * records. Values are written first, then read from text and from parsed values, including input
 * that must be refused with an exact message, and at last read back from their array form.
 */
#include "base/records/location.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using namespace fleet::locate;

TEST(LocationRecords, Written) {
  // The unset accuracy of a Reading is written as null, whereas a Location leaves its unset fields
  // out.
  const Reading reading{"2026-03-02T08:00:00Z", 48.137154, 11.576124, std::nullopt, "wifi"};
  EXPECT_EQ(
      codec::to_text(reading),
      R"({"at":"2026-03-02T08:00:00Z","lat":48.137154,"lon":11.576124,"accuracy_m":null,"source":"wifi"})");
  EXPECT_EQ(codec::to_text(Outcome{reading}).substr(0, 7), R"({"Ok":{)");
  EXPECT_EQ(codec::to_text(Outcome{Failure::Denied}), R"({"Err":"denied"})");

  EXPECT_EQ(codec::to_text(failed_location("a1", Failure::LocationOff)),
            R"({"action":"a1","error":"location_off"})");
  // NoAnswer is folded into no_fix here, although `no_answer` is a word of its own among the
  // failures an Outcome accepts. The record therefore no longer tells the two apart.
  EXPECT_EQ(codec::to_text(failed_location("a1", Failure::NoAnswer)), R"({"action":"a1","error":"no_fix"})");
  const Location located{"a2", std::nullopt, 1.5, -2.25, 30.0, "ip", std::nullopt};
  EXPECT_EQ(codec::to_text(located),
            R"({"action":"a2","lat":1.5,"lon":-2.25,"accuracy_m":30.0,"source":"ip"})");
  // The left-out "at" and "error" must come back as unset for this comparison to hold.
  EXPECT_EQ(must_read<Location>(codec::to_text(located)), located);
  EXPECT_EQ(value_text(LocateAsked{"a3", "Example Ltd"}), R"({"action":"a3","company":"Example Ltd"})");
}

TEST(LocationRecords, Read) {
  const Outcome denied{Failure::Denied};
  // Four spellings of one failure: its word, its zero-based index in the list of failures, and an
  // object with the word as key and null or an empty object as value.
  for (const char* text :
       {R"({"Err":"denied"})", R"({"Err":1})", R"({"Err":{"denied":null}})", R"({"Err":{"denied":{}}})"}) {
    const Outcome read = must_read_buffered<Outcome>(text);
    EXPECT_EQ(read, denied) << text;
  }
  // Six failures make 5 the last valid index, so 6 is refused. An Outcome needs exactly one key:
  // none and two fail alike. A Reading given as an array needs all five places, and too few and
  // too many are worded differently.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"Err":6})", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {R"({"Err":"lost"})",
       "unknown variant `lost`, expected one of `location_off`, `denied`, `nobody_signed_in`, `no_fix`, "
       "`no_answer`, "
       "`not_supported`"},
      {R"({"Ok":{"lat":1,"lon":2,"source":"ip"},"Err":"denied"})",
       "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"([])", "invalid type: sequence, expected string or map"},
      {R"({"Maybe":1})", "unknown variant `Maybe`, expected one of `Ok`, `Err`"},
      {R"({"Ok":{"lat":1,"lon":2}})", "missing field `source`"},
      {R"({"Ok":[null,1,2,null]})", "invalid length 4, expected struct Reading with 5 elements"},
      {R"({"Ok":[null,1,2,null,"ip",0]})", "invalid length 6, expected 5 elements in sequence"},
      {R"({"Ok":"here"})", "invalid type: string \"here\", expected struct Reading"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(buffered_error<Outcome>(text), want) << text;

  // Whole numbers are accepted for the coordinates, and a missing "at" ends up unset just like an
  // accuracy of null.
  const Outcome ok =
      must_read_buffered<Outcome>(R"({"Ok":{"lat":48,"lon":2,"source":"satellite","accuracy_m":null}})");
  const Reading& r = std::get<Reading>(ok.value);
  EXPECT_EQ(r.lat, 48.0);
  EXPECT_FALSE(r.at);
  EXPECT_FALSE(r.accuracy_m);

  EXPECT_EQ(value_error<LocateAsked>(R"({"action":"a"})"), "missing field `company`");
  EXPECT_EQ(value_error<LocateAsked>(R"(["a"])"),
            "invalid length 1, expected struct LocateAsked with 2 elements");
  // Null is no error for an optional record; it reads as an empty optional.
  EXPECT_EQ(codec::optional_record_from_value<LocateAsked>(json::Value()).value(), std::nullopt);
  // Reading from text adds the position: column 10 is the closing brace, where the field is known
  // to be missing.
  EXPECT_EQ(text_error<Location>(R"({"at":"t"})"), "missing field `action` at line 1 column 10");
}

TEST(LocationRecords, ReadBackFromObjectAndArray) {
  expect_reads_back(Reading{"2026-03-02T08:00:00Z", 48.5, -2.25, 12.0, "wifi"},
                    R"(["2026-03-02T08:00:00Z",48.5,-2.25,12.0,"wifi"])");
  expect_reads_back(LocateAsked{"a3", "Example Ltd"}, R"(["a3","Example Ltd"])");
  // Keys left out of the text are null (or missing at the end) in the array.
  expect_reads_back(Location{"a2", std::nullopt, 1.5, -2.25, 30.0, "ip", std::nullopt},
                    R"(["a2",null,1.5,-2.25,30.0,"ip"])");
  // Position decides the field in an array, so five nulls must hold the places between the action
  // and the error.
  expect_reads_back(failed_location("a1", Failure::Denied), R"(["a1",null,null,null,null,null,"denied"])");
}

}  // namespace
}  // namespace app_lib::records_test
