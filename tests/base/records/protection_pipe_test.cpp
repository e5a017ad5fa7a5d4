/*
 * Tests the line protocol of the protection pipe. A Request or Reply is encoded as one JSON object
 * closed by a line feed, with "op" or "result" first; decoding takes the line and a byte limit and
 * gives the message or an error text. The helpers read_request and read_reply run a line through
 * both directions, so the tables show how accepted input looks once it is written again. The
 * request digest is taken over the encoded line, which makes the exact bytes of the encoding part
 * of the contract.
 */
#include "base/records/protection_pipe.h"

#include <gtest/gtest.h>

#include <set>

#include "net/pipe/request_digest.h"

namespace app_lib::protection_service {
namespace {

// "(read)" and the request's line when it reads, else the error text.
std::string read_request(std::string_view text) {
  auto request = decode_request_line(text, kRequestLimit);
  if (!request) return request.error();
  // The written line ends in a line feed, so an exact comparison has to include it, while the
  // tables below compare only the beginning.
  return "(read) " + encode_request_line(*request);
}

TEST(ProtectionPipeRequest, LinesAreWrittenOpFirstInDeclarationOrder) {
  struct Case {
    Request request;
    std::string_view line;
  };
  // Optional fields that are unset are still written, as null, in requests such as web_stopped and
  // memory_test. Nested values keep their own form, like the outcome of fleet_located.
  const Case cases[] = {
      {ops::Status{}, R"({"op":"status"})"},
      {ops::Module{"realtime", false}, R"({"op":"module","id":"realtime","enabled":false})"},
      {ops::AppUpdates{true, std::nullopt}, R"({"op":"app_updates","by_itself":true,"install_id":null})"},
      {ops::WebStopped{}, R"({"op":"web_stopped","since":null})"},
      {ops::MemoryTest{}, R"({"op":"memory_test","schedule":null})"},
      {ops::WebProtection{web_protection::Mode::On}, R"({"op":"web_protection","mode":"on"})"},
      {ops::UsageBattery{-5, 10}, R"({"op":"usage_battery","from":-5,"to":10})"},
      {ops::BackupBegin{"C:\\a", 3, std::nullopt, 2u},
       R"({"op":"backup_begin","original_path":"C:\\a","size":3,"backed_up_at":null,"restoring":2})"},
      {ops::FleetLocated{"a1", {fleet::locate::Failure::Denied}},
       R"({"op":"fleet_located","action":"a1","outcome":{"Err":"denied"}})"},
      {ops::SoftwareUpdate{"Maker.App", "2.0"},
       R"({"op":"software_update","package":"Maker.App","to":"2.0"})"},
  };
  for (const auto& c : cases) {
    const std::string line = encode_request_line(c.request);
    EXPECT_EQ(line, std::string(c.line) + "\n");
    // Even the shortest line must come back in a string with room for 128 bytes.
    EXPECT_GE(line.capacity(), 128u);
    // The decoder takes the line with its line feed still attached. A refused line would compare
    // as unequal, so this also checks that it reads.
    EXPECT_EQ(decode_request_line(line, kRequestLimit), c.request) << c.line;
  }
}

TEST(ProtectionPipeRequest, EveryOpReadsBackFromItsOwnLine) {
  // The set drops repeats: a new op means raising the 96 below, and one that reuses an existing
  // word leaves the count short.
  std::set<std::string_view> words(kOpWords.begin(), kOpWords.end());
  EXPECT_EQ(words.size(), 96u);
  for (std::size_t i = 0; i < kOpCount; ++i) {
    // The default of each op, written and read again, is the same op.
    Request request;
    // emplace needs its index at compile time, but i is known only at run time. The fold tries the
    // alternatives in turn and stops at the match: for i = 2, indexes 0 and 1 give false, 2
    // creates the op and gives true, and the rest are not evaluated.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == i ? (request.value.emplace<I>(), true) : false) || ...);
    }
    (std::make_index_sequence<kOpCount>{});
    // The words are found by position, so kOpWords must keep the same order as the alternatives of
    // the request.
    EXPECT_EQ(request_op_name(request), kOpWords[i]);
    const std::string line = encode_request_line(request);
    // The closing quote is part of the check, since one word can be the start of another, as with
    // software_update and software_update_status.
    ASSERT_TRUE(line.starts_with(R"({"op":")" + std::string(kOpWords[i]) + "\"")) << line;
    EXPECT_EQ(decode_request_line(line, kRequestLimit), request) << line;
  }
}

TEST(ProtectionPipeRequest, ReadingIsLenientButRefusesWhatIsWrong) {
  struct Case {
    std::string_view text;
    std::string_view outcome;  // a prefix of the outcome
  };
  // Unknown members are skipped and the order of keys is free, but a repeated key is refused. A
  // limit must be a whole number that fits 32 bits: 500 passes unchanged, while -1, 1.5 and 2^32
  // do not. An array names the op first and then its fields, so ["approve"] counts as length 0.
  // Surplus places after "status", which has no fields, are ignored.
  const Case cases[] = {
      {R"({"op":"status"})", R"((read) {"op":"status"})"},
      {R"({"op":"status","extra":1})", R"((read) {"op":"status"})"},
      {R"({"enabled":true,"id":"usb-guard","op":"module"})", R"((read) {"op":"module","id":"usb-guard")"},
      {R"({"status":1})", "not a message: missing field `op`"},
      {R"({"op":"scan"})", "not a message: unknown variant `scan`, expected one of `status`, `module`, "},
      {R"({"op":"approve"})", "not a message: missing field `digest`"},
      {R"({"op":"approve","digest":"a","digest":"b"})", "not a message: duplicate field `digest`"},
      {R"({"op":"status","op":"status"})", "not a message: duplicate field `op`"},
      {R"({"op":"findings","limit":-1})", "not a message: invalid value: integer `-1`, expected u32"},
      {R"({"op":"findings","limit":4294967296})", "not a message: invalid value: integer `4294967296`"},
      {R"({"op":"findings","limit":1.5})", "not a message: invalid type: floating point `1.5`"},
      {R"({"op":"findings","limit":500})", R"((read) {"op":"findings","limit":500})"},
      {R"({"op":"device_health"})", R"((read) {"op":"device_health","fresh":false})"},
      {R"({"op":"memory_test","schedule":null})", R"((read) {"op":"memory_test","schedule":null})"},
      {R"({"op":"app_updates","by_itself":false})",
       R"((read) {"op":"app_updates","by_itself":false,"install_id":null})"},
      {R"(["approve","abc"])", R"((read) {"op":"approve","digest":"abc"})"},
      {R"(["approve"])",
       "not a message: invalid length 0, expected struct variant Request::Approve with 1 element"},
      {R"(["status",1,2])", R"((read) {"op":"status"})"},
      {R"({"op":"fleet_located","action":"x","outcome":{"Err":"denied"}})",
       R"((read) {"op":"fleet_located","action":"x","outcome":{"Err":"denied"}})"},
      {R"({"op":"status"}{"op":"status"})", "not a message: trailing characters"},
      {R"({"op":"status"}  )"
       "\n",
       R"((read) {"op":"status"})"},
      {R"("status")",
       "not a message: invalid type: string \"status\", expected internally tagged enum Request"},
      {"", "not a message: EOF while parsing a value"},
      {"{}", "not a message: missing field `op`"},
  };
  for (const auto& c : cases) {
    // Only the start is compared, so a case may stop before the rest of a long message, such as
    // the full list of ops.
    EXPECT_TRUE(read_request(c.text).starts_with(c.outcome))
        << c.text << "\n  gave: " << read_request(c.text);
  }
  // The unknown-op error lists every op word in the order of the list.
  const std::string unknown = read_request(R"({"op":"scan"})");
  // A neighbouring pair from the list is enough here; the full list is not repeated.
  EXPECT_NE(unknown.find("`software_update`, `software_update_status`"), std::string::npos) << unknown;
}

// The threat-log rows the app hands over in `import_threats` are read with the
// request: each row as an object or as an array of its fields; the first row
// that does not read refuses the whole request.
TEST(ProtectionPipeRequest, ImportedThreatRowsReadInEitherShape) {
  // This row has no "source", which an object may leave out. In the array form below the source is
  // the eighth and last place.
  const std::string row = R"({"id":"1","name":"n","path":"p","severity":"low","threat_type":"t",)"
                          R"("detected_at":"d","action":"reported"})";
  auto read = decode_request_line(
      R"({"op":"import_threats","rows":[)" + row + R"(,["2","n","p","low","t","d","allowed","usb"]]})",
      kRequestLimit);
  // The pointer taken next looks into the decoded request, so a refusal has to end the test first.
  ASSERT_TRUE(read) << read.error();
  const auto* threats = std::get_if<ops::ImportThreats>(&read->value);
  ASSERT_NE(threats, nullptr);
  ASSERT_EQ(threats->rows.size(), 2u);
  EXPECT_EQ(threats->rows[0].action, "reported");
  EXPECT_EQ(threats->rows[1].source, "usb");
  // An empty list of rows is a valid request and is not treated as missing.
  EXPECT_EQ(read_request(R"({"op":"import_threats","rows":[]})"), "(read) {\"op\":\"import_threats\",\"rows\":[]}\n");

  // An array needs all eight places, so seven fail although the missing one is the optional
  // source. In the fourth case the good first row does not rescue the request: the second row's
  // error refuses it.
  const std::pair<std::string, std::string_view> refused[] = {
      {R"([["1","n","p","low","t","d","a",null,"x"]])", "not a message: invalid length 9, expected 8 elements in sequence"},
      {R"([["1","n","p","low","t","d","a"]])",
       "not a message: invalid length 7, expected struct ThreatLogEntry with 8 elements"},
      {R"({"rows":[]})", "not a message: invalid type: map, expected a sequence"},
      {"[" + row + R"(,{"id":1},["x"]])", "not a message: invalid type: integer `1`, expected a string"},
      // A row's fields are checked in the order of its table, whatever the
      // order of the text.
      {R"([{"source":1,"id":2,"name":"n","path":"p","severity":"low","threat_type":"t","detected_at":"d","action":"a"}])",
       "not a message: invalid type: integer `2`, expected a string"},
      // The request's members are buffered as parsed values, which keep the
      // last of a key written twice: this row has no name.
      {R"([{"id":"1","id":"2"}])", "not a message: missing field `name`"},
  };
  for (const auto& [rows, outcome] : refused) {
    // Each case is the bare value of "rows", placed inside an otherwise complete request.
    const std::string got = read_request(R"({"op":"import_threats","rows":)" + rows + "}");
    EXPECT_TRUE(got.starts_with(outcome)) << rows << "\n  gave: " << got;
  }
}

// A backup piece's line as it is written is read straight into the request;
// every line near it (blanks, escapes, another order, a repeated or missing
// field, numbers that are not plain) reads, or is refused, exactly as the
// general reader takes it.
TEST(ProtectionPipeRequest, PieceLinesReadAsTheGeneralReaderTakesThem) {
  // The data is long on purpose, 4000 characters before the ending, so that a reader working in
  // blocks has to cross several of them.
  const std::string data(4000, 'Q');
  const std::string written =
      encode_request_line(ops::BackupPiece{"u-1", 262144, data + "AB=="});
  // This exact form, without blanks and in declared order, is the line that is read directly. The
  // cases below depart from it, mostly in one detail each.
  ASSERT_EQ(written, R"({"op":"backup_piece","upload":"u-1","offset":262144,"data":")" + data + "AB==\"}\n");
  // No outcome is listed, because the test asks only that both readers agree. The offsets include
  // 2^64 - 1 and the number after it, and 007, which is not valid JSON. Long runs of Q put an
  // escape or an odd byte far into the data, where a check of the beginning alone would miss it.
  // Space and ~ are the first and last printable ASCII characters; 0x1f must be escaped in JSON,
  // 0x7f need not be, and a lone 0x80 is not valid UTF-8.
  const std::string lines[] = {
      written,
      R"({"op":"backup_piece","upload":"","offset":0,"data":""})",
      R"({"op":"backup_piece","upload":"u","offset":18446744073709551615,"data":"QQ=="})",
      R"({"op":"backup_piece","upload":"u","offset":18446744073709551616,"data":"QQ=="})",
      R"({"op":"backup_piece","upload":"u","offset":9999999999999999999,"data":"QQ=="})",
      R"({"op":"backup_piece","upload":"u","offset":007,"data":"QQ=="})",
      R"({"op":"backup_piece","upload":"u","offset":-1,"data":"QQ=="})",
      R"({"op":"backup_piece","upload":"u","offset":1.0,"data":"QQ=="})",
      R"({"op":"backup_piece","upload":"u","offset":1e3,"data":"QQ=="})",
      R"({"op":"backup_piece","upload":"u\u0041","offset":1,"data":"QQ=="})",
      R"({"op":"backup_piece","upload":"u","offset":1,"data":"Q\/Q="})",
      R"({"op":"backup_piece","upload":"u","offset":1,"data":")" + std::string(4500, 'Q') + R"(\/QQ"})",
      R"({"op":"backup_piece","upload":"u","offset":1,"data":"QQ==","data":"QQ=="})",
      R"({"op":"backup_piece","upload":"u","offset":1,"data":"QQ==","extra":1})",
      R"({"op":"backup_piece","upload":"u","offset":1,"data":"QQ=="} )",
      R"({"op":"backup_piece","upload":"u","offset":1,"data":"QQ=="}x)",
      R"({"op":"backup_piece","upload":"u","offset":1,"data":"QQ==")",
      R"({"op":"backup_piece","upload":"u","offset":1})",
      R"({"op":"backup_piece", "upload":"u","offset":1,"data":"QQ=="})",
      R"({"upload":"u","op":"backup_piece","offset":1,"data":"QQ=="})",
      R"({"op":"backup_piece","upload":"u","offset":1,"data":"é"})",
      "{\"op\":\"backup_piece\",\"upload\":\"u\",\"offset\":1,\"data\":\"\xff\"}",
      "{\"op\":\"backup_piece\",\"upload\":\"u\",\"offset\":1,\"data\":\"a\tb\"}",
      // The bytes at the edges of the printable range, in a later block too.
      "{\"op\":\"backup_piece\",\"upload\":\"u\",\"offset\":1,\"data\":\" ~ \"}",
      "{\"op\":\"backup_piece\",\"upload\":\"u\",\"offset\":1,\"data\":\"a\x7f\"}",
      "{\"op\":\"backup_piece\",\"upload\":\"u\",\"offset\":1,\"data\":\"a\x1f\"}",
      "{\"op\":\"backup_piece\",\"upload\":\"u\",\"offset\":1,\"data\":\"" + std::string(5000, 'Q') + "\x7f\"}",
      "{\"op\":\"backup_piece\",\"upload\":\"u\",\"offset\":1,\"data\":\"" + std::string(5000, 'Q') + "\x80\"}",
  };
  for (const auto& line : lines) {
    std::string_view body = line;
    // The general reader gets the text without its line feed, while decode_request_line gets the
    // whole line.
    if (body.ends_with('\n')) body.remove_suffix(1);
    // The byte limit is the same for both readers, so a difference in outcome cannot come from the
    // size allowed.
    auto general = codec::from_text<Request>(body, json::Limits{.max_bytes = kRequestLimit, .max_depth = 128});
    auto read = decode_request_line(line, kRequestLimit);
    // Both must read or both must fail before either the values or the errors can be compared.
    ASSERT_EQ(read.has_value(), general.has_value()) << line;
    if (read) {
      EXPECT_EQ(*read, *general) << line;
    } else {
      // The message has to match to the letter, position included, so a caller cannot tell which
      // way a line was read.
      EXPECT_EQ(read.error(), "not a message: " + general.error().display()) << line;
    }
  }
  // Agreement alone would also hold if both were wrong in the same way, so the written line is
  // checked against the request itself.
  EXPECT_EQ(decode_request_line(written, kRequestLimit).value(),
            Request(ops::BackupPiece{"u-1", 262144, data + "AB=="}));
}

TEST(ProtectionPipeRequest, TheLimitCountsTheLineFeed) {
  // A status request padded with blanks to exactly the limit reads; one byte
  // more is refused before it is parsed.
  std::string line = R"({"op":"status"})";
  // The object has 15 characters and the line feed takes one more, which leaves 262144 - 16 =
  // 262128 blanks.
  line.append(kRequestLimit - line.size() - 1, ' ');
  line.push_back('\n');
  ASSERT_EQ(line.size(), kRequestLimit);
  EXPECT_TRUE(decode_request_line(line, kRequestLimit));
  // A leading blank is valid JSON, so the size is the one thing that can refuse this line.
  line.insert(0, " ");
  EXPECT_EQ(decode_request_line(line, kRequestLimit).error(),
            "message of 262145 bytes is over the 262144-byte limit");
}

TEST(ProtectionPipeRequest, TheDigestIsTheLinesSha256) {
  const Request request = ops::UsbTrust{"VOL-1234"};
  // The SHA-256 of {"op":"usb_trust","label":"VOL-1234"} and its line feed.
  EXPECT_EQ(request_digest(request), "7d7be9b06741244e8a3ecd67a0ecaf32363b5f3a2d8769b399927666b14028d2");
  // Sending a request over the pipe and decoding it must not change its digest, or the two ends
  // would disagree about the same request.
  EXPECT_EQ(request_digest(*decode_request_line(encode_request_line(request), kRequestLimit)),
            request_digest(request));
  // One different character in the label is enough to change the digest.
  EXPECT_NE(request_digest(ops::UsbTrust{"VOL-1235"}), request_digest(request));
}

// "(read)" and the reply written again when it reads, else the error text.
std::string read_reply(std::string_view text, std::size_t limit = kReplyLimit) {
  // The limit can be set by the caller; the table uses the default for replies.
  auto reply = decode_reply_line(text, limit);
  if (!reply) return reply.error();
  return "(read) " + encode_reply_line(*reply);
}

TEST(ProtectionPipeReply, ReadingTable) {
  struct Case {
    std::string_view text;
    std::string_view outcome;
  };
  // "done" ignores a stray "data", but "data" insists on the key, even if its value is null. A
  // status needs both modules and folders, whereas absent findings read as zeros and are written
  // out in full. The second object after a complete reply is reported at column 18, right behind
  // the 17 characters of the first.
  const Case cases[] = {
      {R"({"result":"done"})", R"((read) {"result":"done"})"},
      {R"({"result":"done","data":5,"x":{}})", R"((read) {"result":"done"})"},
      {R"({"result":"data","data":null})", R"((read) {"result":"data","data":null})"},
      {R"({"result":"data"})", "not a message: missing field `data`"},
      {R"({"reason":"no","result":"refused"})", R"((read) {"result":"refused","reason":"no"})"},
      {R"({"result":"needs_admin","reason":"that needs an administrator"})",
       R"((read) {"result":"needs_admin","reason":"that needs an administrator"})"},
      {R"({"result":"refused","reason":1})", "not a message: invalid type: integer `1`, expected a string"},
      {R"({"result":"status","modules":[],"folders":[]})",
       R"((read) {"result":"status","modules":[],"folders":[],"findings":{"total":0,)"},
      {R"({"result":"status","folders":[]})", "not a message: missing field `modules`"},
      {R"({"result":"status","modules":[]})", "not a message: missing field `folders`"},
      {R"({"result":"status","modules":[{"id":"process","enabled":true,"running":false}],"folders":["C:\\x"]})",
       R"((read) {"result":"status","modules":[{"id":"process","enabled":true,"running":false}],)"},
      {R"({"result":"status","modules":[{"id":"vpn","enabled":true,"running":true,"add_on":true}],"folders":[]})",
       R"((read) {"result":"status","modules":[{"id":"vpn","enabled":true,"running":true,"add_on":true}])"},
      {"{}\n", "not a message: missing field `result`"},
      {R"({"result":"maybe"})",
       "not a message: unknown variant `maybe`, expected one of `status`, `done`, `data`, `refused`, "
       "`needs_admin`"},
      {R"({"result":"done","result":"done"})", "not a message: duplicate field `result`"},
      {"{\"result\":\"done\"}  \t\n", R"((read) {"result":"done"})"},
      {R"({"result":"done"}{"result":"done"})", "not a message: trailing characters at line 1 column 18"},
      {"null", "not a message: invalid type: null, expected internally tagged enum Reply"},
  };
  for (const auto& c : cases) {
    // As with the requests, a prefix is compared, so the long status replies need not be spelled
    // out.
    EXPECT_TRUE(read_reply(c.text).starts_with(c.outcome)) << c.text << "\n  gave: " << read_reply(c.text);
  }
  // Over the caller's limit is refused unparsed; at the limit it reads.
  EXPECT_EQ(read_reply("{\"result\":\"done\"}\n", 17), "message of 18 bytes is over the 17-byte limit");
  // The object has 17 characters and the line feed makes 18, so the line feed counts towards the
  // limit for replies as well.
  EXPECT_EQ(read_reply("{\"result\":\"done\"}\n", 18), "(read) {\"result\":\"done\"}\n");
  // Nesting deeper than 128 levels is no message.
  const std::string deep =
      R"({"result":"data","data":)" + std::string(130, '[') + std::string(130, ']') + "}";
  // The 130 arrays are all closed again, so the depth is the only thing wrong with this text.
  EXPECT_TRUE(read_reply(deep).starts_with("not a message: recursion limit exceeded")) << read_reply(deep);
}

TEST(ProtectionPipeReply, DebugFormNamesTheKindAndItsFields) {
  // Text fields appear in quotes after their name, and a kind without fields is written as its
  // bare name.
  EXPECT_EQ(reply_debug(reply::Refused{"no"}), R"(Refused { reason: "no" })");
  EXPECT_EQ(reply_debug(Reply::done()), "Done");
  // The innermost braces are one ModuleRun, the next pair the list of modules; folders and
  // findings stay empty. Only the beginning of the result is checked, up to the module's enabled
  // flag.
  const std::string status = reply_debug(Status{{{"usb-guard", true, false, false}}, {}, {}});
  EXPECT_TRUE(status.starts_with(R"(Status { modules: [ModuleRun { id: "usb-guard", enabled: true)"))
      << status;
}

}  // namespace
}  // namespace app_lib::protection_service
