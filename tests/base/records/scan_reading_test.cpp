// How the scan, finding, quarantine and exclusion records read back from the
// values that the protection service's replies carry: both shapes, required,
// defaulted and nullable fields, unknown keys, the exact error texts, the list
// readers, and the rows of an import request.
#include "base/records/reply_readers.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/records/exclusion.h"
#include "base/records/findings.h"
#include "base/records/pipe_pieces.h"
#include "base/records/quarantine.h"
#include "base/records/results.h"
#include "base/records/scan.h"

namespace app_lib::records_test {
namespace {

using db::Finding;
using db::FindingSummary;
using db::ReviewsSeen;
using db::ThreatLogEntry;
using engine::scanner::ScanHistoryEntry;
using engine::scanner::ScanProgress;
using engine::scanner::ThreatInfo;
using protection_service::ModuleRun;
using protection_service::Status;
using quarantine::Exclusion;
using quarantine::FolderExcluded;
using quarantine::QuarantineItem;

// A bad text marks the test as failed but does not stop it, since the fatal ASSERT macros cannot
// be used in a function that returns a value. The caller then goes on with null. The error is read
// only when the check fails, because the macro skips the streamed message otherwise.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text << ": " << v.error().display();
  return v ? std::move(*v) : json::Value();
}

// A copy of `base` with keys set and keys taken out.
json::Value edit(json::Value base, std::initializer_list<std::pair<const char*, json::Value>> set,
                 std::initializer_list<const char*> drop = {}) {
  // base is a copy, so the shared samples below stay as they are for the next case. Keys are set
  // first and dropped afterwards, so a key named in both lists ends up absent.
  for (const auto& [key, value] : set) base[key] = value;
  for (const char* key : drop) base.erase(key);
  return base;
}

// The smallest object that reads as a ScanProgress: 11 of the 15 fields, without duration,
// unchanged, skipped_folders and system_ids, which have defaults. It is parsed on the first call
// and shared after that, so cases change it through edit.
const json::Value& progress() {
  static const json::Value v = parsed(
      R"({"status":"scanning","scan_type":"quick","progress":12.5,"files_scanned":3,"current_file":"C:\\x",)"
      R"("threats_found":0,"threats":[],"quarantined_ids":[],"reviewable_ids":[],"cloud_unchecked":0,)"
      R"("not_checked":0})");
  return v;
}

// Holds the six required fields. The three later counts and status are left to their defaults.
const json::Value& history() {
  static const json::Value v = parsed(
      R"({"scan_type":"quick","started_at":"a","completed_at":"b","files_scanned":1,"threats_found":0,)"
      R"("duration":9})");
  return v;
}

// Has neither source, which may be absent, nor state, which a Finding needs. The same row
// therefore reads as a ThreatLogEntry and is refused as a Finding until edit adds a state.
const json::Value& log_row() {
  static const json::Value v =
      parsed(R"({"id":"1","name":"n","path":"C:\\f","severity":"low","threat_type":"t","detected_at":"d",)"
             R"("action":"reported"})");
  return v;
}

// sha256 is left out, which the object form allows. The array form of the same record needs a null
// in its place.
const json::Value& exclusion() {
  static const json::Value v = parsed(R"({"id":"e","kind":"folder","path":"D:\\Tools","added_at":"t"})");
  return v;
}

// Carries the seven fields of a QuarantineItem, none of them optional in these tests, so taking
// out size is enough to make it fail.
const json::Value& item() {
  static const json::Value v =
      parsed(R"({"id":"q","file_name":"f.exe","original_path":"C:\\f.exe","threat_name":"T",)"
             R"("severity":"high","quarantined_at":"t","size":10})");
  return v;
}

// Turns a read of any record type into one string. Each instance has the same signature, so a
// plain function pointer can stand for it in the table below.
template <class T>
std::string outcome(json::Value value) {
  auto r = codec::read_record<T>(std::move(value));
  return r ? "(read)" : r.error();
}

// One row of the table. Keeping the reader as a pointer lets records of different types share one
// list and one loop.
struct Case {
  const char* what;
  std::string (*read)(json::Value);
  json::Value value;
  std::string want;
};

// Covers the refusals and their exact wording, since the text is all a caller gets from
// read_record. Object and array forms differ in what may be left out: a log row without source
// reads as an object, but as an array of 7 it is refused, because there the place must be held by
// null.
TEST(ScanReading, ShapesFieldsAndErrorTexts) {
  const std::string kProgress15 = "expected struct ScanProgress with 15 elements";
  // One value of each kind under keys that ScanProgress does not know: an array, an object, null,
  // a string and a fraction. None of them may cause an error, whatever its type.
  const json::Value extras = parsed(R"({"a":[1,{"b":null}],"o":{"x":1},"n":null,"s":"t","f":2.5})");
  json::Value with_extras = progress();
  // The names do not overlap with those of the record, so the sample's own fields keep their
  // values.
  for (const auto& [k, v] : extras.items()) with_extras[k] = v;

  // A length error gives the index of the first required element that is missing. For ScanProgress
  // element 0 is duration, which has a default, so an empty array reports length 1, for status.
  // [0,"scanning"] reports 2, for scan_type. Twelve elements end with not_checked, the last
  // required field, and so they read. Sixteen is one more than the 15 fields and gets a different
  // message. A ThreatInfo starts with a required field, so its empty array reports 0.
  const Case cases[] = {
      // Shapes and short or long arrays.
      {"empty array", outcome<ScanProgress>, json::Value::array(), "invalid length 1, " + kProgress15},
      {"duration and status only", outcome<ScanProgress>, parsed(R"([0,"scanning"])"),
       "invalid length 2, " + kProgress15},
      {"twelve elements", outcome<ScanProgress>, parsed(R"([0,"s","quick",1,2,"f",0,[],[],[],0,0])"),
       "(read)"},
      {"sixteen elements", outcome<ScanProgress>,
       parsed(R"([0,"s","quick",1,2,"f",0,[],[],[],0,0,0,0,[],0])"),
       "invalid length 16, expected fewer elements in array"},
      {"null", outcome<ScanProgress>, json::Value(), "invalid type: null, expected struct ScanProgress"},
      {"text", outcome<ThreatInfo>, json::Value("abc"),
       "invalid type: string \"abc\", expected struct ThreatInfo"},
      {"empty threat", outcome<ThreatInfo>, json::Value::array(),
       "invalid length 0, expected struct ThreatInfo with 7 elements"},
      // Keys: defaults, required ones in declaration order, type errors first
      // and in ascending key order, extra keys whatever their value.
      {"defaults absent", outcome<ScanProgress>, progress(), "(read)"},
      {"no cloud_unchecked", outcome<ScanProgress>, edit(progress(), {}, {"cloud_unchecked"}),
       "missing field `cloud_unchecked`"},
      {"no status nor threats", outcome<ScanProgress>, edit(progress(), {}, {"threats", "status"}),
       "missing field `status`"},
      {"current_file sorts first", outcome<ScanProgress>,
       edit(progress(), {{"status", 5}, {"current_file", nullptr}}), "invalid type: null, expected a string"},
      {"type error before missing", outcome<ScanProgress>,
       edit(progress(), {{"threats_found", true}}, {"status"}), "invalid type: boolean `true`, expected u32"},
      {"null under a default", outcome<ScanProgress>, edit(progress(), {{"duration", nullptr}}),
       "invalid type: null, expected u64"},
      {"extra keys", outcome<ScanProgress>, with_extras, "(read)"},
      {"key in other case", outcome<ScanProgress>, edit(progress(), {{"Status", "scanning"}}, {"status"}),
       "missing field `status`"},
      // Number kinds.
      {"u32 too large", outcome<ScanProgress>, edit(progress(), {{"threats_found", 4294967296ull}}),
       "invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", outcome<ScanProgress>, edit(progress(), {{"threats_found", -2}}),
       "invalid value: integer `-2`, expected u32"},
      {"u32 written 3.0", outcome<ScanProgress>, edit(progress(), {{"threats_found", 3.0}}),
       "invalid type: floating point `3.0`, expected u32"},
      {"u64 negative", outcome<ScanProgress>, edit(progress(), {{"files_scanned", -1}}),
       "invalid value: integer `-1`, expected u64"},
      {"u64 written 3.0", outcome<ScanProgress>, edit(progress(), {{"files_scanned", 3.0}}),
       "invalid type: floating point `3.0`, expected u64"},
      {"u64 written 3e0", outcome<ScanProgress>, edit(progress(), {{"files_scanned", parsed("3e0")}}),
       "invalid type: floating point `3.0`, expected u64"},
      {"u64 largest", outcome<ScanProgress>, edit(progress(), {{"files_scanned", 18446744073709551615ull}}),
       "(read)"},
      {"f64 text", outcome<ScanProgress>, edit(progress(), {{"progress", "50"}}),
       "invalid type: string \"50\", expected f64"},
      // Nested lists and records: the inner error unchanged.
      {"threats a map", outcome<ScanProgress>, edit(progress(), {{"threats", json::Value::object()}}),
       "invalid type: map, expected a sequence"},
      {"threat too short", outcome<ScanProgress>,
       edit(progress(), {{"threats", parsed(R"([["i","n","p","s","t","d"]])")}}),
       "invalid length 6, expected struct ThreatInfo with 7 elements"},
      {"id list with a number", outcome<ScanProgress>,
       edit(progress(), {{"quarantined_ids", parsed(R"(["a",1])")}}),
       "invalid type: integer `1`, expected a string"},
      // Scan history.
      {"history without status", outcome<ScanHistoryEntry>, history(), "(read)"},
      {"history status null", outcome<ScanHistoryEntry>, edit(history(), {{"status", nullptr}}),
       "invalid type: null, expected a string"},
      {"history completed_at null", outcome<ScanHistoryEntry>, edit(history(), {{"completed_at", nullptr}}),
       "invalid type: null, expected a string"},
      {"history six elements", outcome<ScanHistoryEntry>, parsed(R"(["quick","a","b",1,0,9])"), "(read)"},
      {"history five elements", outcome<ScanHistoryEntry>, parsed(R"(["quick","a","b",1,0])"),
       "invalid length 5, expected struct ScanHistoryEntry with 10 elements"},
      // Threat-log rows.
      {"row without source", outcome<ThreatLogEntry>, log_row(), "(read)"},
      {"row source null", outcome<ThreatLogEntry>, edit(log_row(), {{"source", nullptr}}), "(read)"},
      {"row source a number", outcome<ThreatLogEntry>, edit(log_row(), {{"source", 1}}),
       "invalid type: integer `1`, expected a string"},
      {"row array without source", outcome<ThreatLogEntry>,
       parsed(R"(["1","n","p","low","t","d","reported"])"),
       "invalid length 7, expected struct ThreatLogEntry with 8 elements"},
      {"row array too long", outcome<ThreatLogEntry>,
       parsed(R"(["1","n","p","low","t","d","reported",null,"x"])"),
       "invalid length 9, expected fewer elements in array"},
      // Findings: object only, `state` looked at before the row's keys.
      {"finding array", outcome<Finding>, parsed(R"(["1","n","p","low","t","d","reported",null,"gone"])"),
       "invalid type: sequence, expected struct Finding"},
      {"finding number", outcome<Finding>, json::Value(7),
       "invalid type: integer `7`, expected struct Finding"},
      {"finding without state nor id", outcome<Finding>, edit(log_row(), {}, {"id"}),
       "missing field `state`"},
      {"finding without state, bad id", outcome<Finding>, edit(log_row(), {{"id", 5}}),
       "missing field `state`"},
      {"finding with state, no id", outcome<Finding>, edit(log_row(), {{"state", "gone"}}, {"id"}),
       "missing field `id`"},
      {"finding state a number", outcome<Finding>, edit(log_row(), {{"state", 3}, {"action", 4}}),
       "invalid type: integer `3`, expected a string"},
      {"finding bad source", outcome<Finding>, edit(log_row(), {{"state", "gone"}, {"source", false}}),
       "invalid type: boolean `false`, expected a string"},
      // Quarantine items.
      {"item size negative", outcome<QuarantineItem>, edit(item(), {{"size", -1}}),
       "invalid value: integer `-1`, expected u64"},
      {"item without size", outcome<QuarantineItem>, edit(item(), {}, {"size"}), "missing field `size`"},
      {"item six elements", outcome<QuarantineItem>, parsed(R"(["q","f","o","t","s","at"])"),
       "invalid length 6, expected struct QuarantineItem with 7 elements"},
      // Exclusions.
      {"exclusion three elements", outcome<Exclusion>, parsed(R"(["e","folder","D:\\T"])"),
       "invalid length 3, expected struct Exclusion with 5 elements"},
      {"exclusion sha256 null", outcome<Exclusion>, parsed(R"(["e","folder","D:\\T",null,"t"])"), "(read)"},
      {"exclusion without added_at", outcome<Exclusion>, edit(exclusion(), {}, {"added_at"}),
       "missing field `added_at`"},
      {"exclusion sha256 a number", outcome<Exclusion>, edit(exclusion(), {{"sha256", 1}}),
       "invalid type: integer `1`, expected a string"},
      // Answers holding other records.
      {"folder excluded, bad exclusion", outcome<FolderExcluded>,
       parsed(R"({"exclusion":["e"],"cleared":[]})"),
       "invalid length 1, expected struct Exclusion with 5 elements"},
      {"folder excluded, no cleared", outcome<FolderExcluded>, json::Value{{"exclusion", exclusion()}},
       "missing field `cleared`"},
      {"reviews three lists", outcome<ReviewsSeen>, parsed("[[],[],[]]"),
       "invalid length 3, expected fewer elements in array"},
      {"reviews one list", outcome<ReviewsSeen>, parsed("[[]]"),
       "invalid length 1, expected struct ReviewsSeen with 2 elements"},
      {"summary text", outcome<FindingSummary>, json::Value("x"),
       "invalid type: string \"x\", expected struct FindingSummary"},
      {"module run number", outcome<ModuleRun>, json::Value(2),
       "invalid type: integer `2`, expected struct ModuleRun"},
      {"status boolean", outcome<Status>, json::Value(true),
       "invalid type: boolean `true`, expected struct Status"},
  };
  // The value is copied into the call because the rows are const. The row's name is printed on
  // failure, since many rows expect similar texts.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.value), c.want) << c.what;
}

// Looks at the contents of records that the table above just reports as read, above all at the
// defaults.
TEST(ScanReading, ValuesThatRead) {
  // A whole number is accepted for the f64 field and becomes 50.0. The opposite does not hold: the
  // table refuses 3.0 for whole-number fields.
  auto p = codec::read_record<ScanProgress>(edit(progress(), {{"progress", 50}}));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->duration, 0u);
  EXPECT_EQ(p->unchanged, 0u);
  EXPECT_EQ(p->skipped_folders, 0u);
  EXPECT_EQ(p->progress, 50.0);
  EXPECT_EQ(p->current_file, "C:\\x");

  // The elements fill the fields in declared order, so 7 is duration, the list with "q" at index 8
  // is quarantined_ids, and the last two are cloud_unchecked 3 and not_checked 4. The three fields
  // after them take their defaults.
  auto twelve = codec::read_record<ScanProgress>(parsed(R"([7,"s","quick",1,2,"f",0,[],["q"],[],3,4])"));
  ASSERT_TRUE(twelve) << twelve.error();
  EXPECT_EQ(twelve->duration, 7u);
  EXPECT_EQ(twelve->quarantined_ids, std::vector<std::string>{"q"});
  EXPECT_EQ(twelve->not_checked, 4u);
  EXPECT_EQ(twelve->unchanged, 0u);

  auto h = codec::read_record<ScanHistoryEntry>(history());
  ASSERT_TRUE(h);
  // The last four values, 0, 0, 0 and the empty string, are the defaults for not_checked,
  // unchanged, skipped_folders and status, which the sample leaves out.
  EXPECT_EQ(*h, (ScanHistoryEntry{"quick", "a", "b", 1, 0, 9, 0, 0, 0, ""}));

  auto row = codec::read_record<ThreatLogEntry>(edit(log_row(), {{"source", nullptr}}));
  ASSERT_TRUE(row);
  // An explicit null gives an empty optional, not an error and not an empty string.
  EXPECT_EQ(row->source, std::nullopt);

  // A Finding is a log row with state beside the row's own keys in one flat object. The state is
  // checked before the row, so in the table a bad state wins over a bad action, although action
  // sorts earlier. It has no array form.
  auto finding = codec::read_record<Finding>(edit(log_row(), {{"state", "needs_action"}, {"source", "db"}}));
  ASSERT_TRUE(finding) << finding.error();
  EXPECT_EQ(finding->state, "needs_action");
  EXPECT_EQ(finding->source, "db");
  EXPECT_EQ(finding->path, "C:\\f");

  // An exclusion reads the same in either shape, also inside the folder answer.
  const Exclusion want{"e", "folder", "D:\\Tools", std::nullopt, "t"};
  // The sample leaves out sha256 and the array writes it as null, and both must give the same
  // empty optional.
  EXPECT_EQ(codec::read_record<Exclusion>(exclusion()).value(), want);
  EXPECT_EQ(codec::read_record<Exclusion>(parsed(R"(["e","folder","D:\\Tools",null,"t"])")).value(), want);
  auto as_array = codec::read_record<FolderExcluded>(
      parsed(R"({"exclusion":["e","folder","D:\\Tools",null,"t"],"cleared":["1"]})"));
  // The outer answer is an object in both cases, and just the exclusion inside it changes shape.
  // This shows that the nested reader accepts both forms on its own.
  json::Value as_object_value = json::Value::object();
  as_object_value["exclusion"] = exclusion();
  as_object_value["cleared"] = parsed(R"(["1"])");
  auto as_object = codec::read_record<FolderExcluded>(as_object_value);
  ASSERT_TRUE(as_array) << as_array.error();
  ASSERT_TRUE(as_object) << as_object.error();
  // Both results were asserted above, so neither dereference can touch a failed one.
  EXPECT_EQ(*as_array, *as_object);
  EXPECT_EQ(as_array->exclusion, want);
}

// read_list gives either the full list or one error text, never a part of the list.
TEST(ScanReading, ListReaders) {
  // An object with no keys is not taken for an empty list, and neither is null. An empty array is
  // the one way here to say that there is nothing.
  EXPECT_EQ(codec::read_list<ThreatInfo>(json::Value::object()).error(),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(codec::read_list<Finding>(json::Value()).error(), "invalid type: null, expected a sequence");
  EXPECT_TRUE(codec::read_list<QuarantineItem>(json::Value::array()).value().empty());

  // The third element fails: its error, and no list.
  json::Value three = json::Value::array({exclusion(), exclusion(), edit(exclusion(), {{"kind", 2}})});
  // The element's error is passed on unchanged. It does not say which element failed, so callers
  // cannot learn the index from it.
  EXPECT_EQ(codec::read_list<Exclusion>(three).error(), "invalid type: integer `2`, expected a string");

  // The first element is an object and the second an array of seven, which shows that the shape is
  // decided per element and not once for the list.
  json::Value items = json::Value::array({item(), parsed(R"(["r","f","o","t","s","at",0])")});
  auto read = codec::read_list<QuarantineItem>(items);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  // The order of the array is kept, so positions in the result match those in the reply.
  EXPECT_EQ((*read)[0].id, "q");
  EXPECT_EQ((*read)[1].id, "r");

  json::Value findings = json::Value::array({edit(log_row(), {{"state", "gone"}}), log_row()});
  // The first row has a state and the second does not, so the good row is lost along with the bad
  // one.
  EXPECT_EQ(codec::read_list<Finding>(findings).error(), "missing field `state`");
  EXPECT_EQ(codec::read_list<ScanHistoryEntry>(json::Value::array({history(), history()})).value().size(),
            2u);
  EXPECT_EQ(codec::read_list<ThreatLogEntry>(json::Value::array({log_row()})).value().front().id, "1");

  // Room reserved up front stays within about 1 MiB of records, however long
  // the array is.
  EXPECT_LE(codec::list_reserve_limit<ThreatLogEntry>() * sizeof(ThreatLogEntry), codec::kListReserveBytes);
  // Ten more than the reserve limit, so the vector has to grow beyond the room set aside for it.
  // The limit bounds memory taken before any element is checked, not the number of records a list
  // may hold.
  const std::size_t past_limit = codec::list_reserve_limit<ThreatLogEntry>() + 10;
  json::Value many = json::Value::array();
  // The rows are valid and alike, so a shorter result could come only from elements being dropped.
  for (std::size_t i = 0; i < past_limit; ++i) many.push_back(log_row());
  EXPECT_EQ(codec::read_list<ThreatLogEntry>(many).value().size(), past_limit);
}

}  // namespace
}  // namespace app_lib::records_test
