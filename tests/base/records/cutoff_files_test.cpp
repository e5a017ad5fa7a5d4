// The cut-off's files: how "state.json", "tries.json" and "released.json"
// are written and which texts read.
#include "base/records/cutoff_files.h"
#include "base/records/server_answers.h"

#include <gtest/gtest.h>

namespace app_lib::network_cutoff {
namespace cutoff_files_test {

template <class T>
std::string failure_of(std::string_view text) {
  auto read = codec::from_text<T>(text);
  return read ? "(read)" : read.error().message;
}

constexpr std::string_view kOrderText =
    R"({"action":"a1","organization":"O","by":"B","reason":"R","release":{"salt":"s","hash":"h","iterations":10000}})";

TEST(CutoffFiles, StateWritesEveryMemberIndented) {
  State state;
  state.order = codec::from_text<Order>(kOrderText).value();
  state.since = DateTime::from_civil(2026, 3, 1, 4, 45, 30, 500000000);
  state.console = {{"b.example.com", {asio::ip::make_address("2001:db8::1")}}, {"a.example.com", {}}};
  state.proxy = ProxyPeer{"proxy.lan", asio::ip::tcp::endpoint(asio::ip::make_address("2001:db8::2"), 3128)};
  const auto text = codec::to_pretty_text(state, 2);
  EXPECT_EQ(text,
            "{\n"
            "  \"order\": {\n"
            "    \"action\": \"a1\",\n"
            "    \"organization\": \"O\",\n"
            "    \"by\": \"B\",\n"
            "    \"contact\": null,\n"
            "    \"reason\": \"R\",\n"
            "    \"asked_at\": null,\n"
            "    \"release\": {\n"
            "      \"salt\": \"s\",\n"
            "      \"hash\": \"h\",\n"
            "      \"iterations\": 10000\n"
            "    },\n"
            "    \"release_at\": null\n"
            "  },\n"
            "  \"since\": \"2026-03-01T04:45:30.500Z\",\n"
            "  \"console\": {\n"
            "    \"a.example.com\": [],\n"
            "    \"b.example.com\": [\n"
            "      \"2001:db8::1\"\n"
            "    ]\n"
            "  },\n"
            "  \"proxy\": [\n"
            "    \"proxy.lan\",\n"
            "    \"[2001:db8::2]:3128\"\n"
            "  ],\n"
            "  \"resolved_at\": null,\n"
            "  \"keys\": []\n"
            "}");
  EXPECT_EQ(codec::from_text<State>(text).value(), state);
}

TEST(CutoffFiles, StateReading) {
  const std::string order(kOrderText);
  auto state = codec::from_text<State>(
      R"({"order":)" + order +
      R"(,"since":"2026-03-01T10:15:30.5+05:30","console":{"h":["192.0.2.1"],"h":["192.0.2.2"]},"note":[1,{"x":2}]})");
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_TRUE(state->keys.empty());
  EXPECT_FALSE(state->proxy);
  EXPECT_EQ(state->since, DateTime::from_civil(2026, 3, 1, 4, 45, 30, 500000000));
  // A host named twice keeps the later list.
  EXPECT_EQ(state->console.at("h"), std::vector{asio::ip::make_address("192.0.2.2")});

  EXPECT_EQ(failure_of<State>(R"({"order":)" + order +
                              R"(,"since":"2026-03-01T00:00:00Z","console":{"h":["h.example"]}})"),
            "invalid IP address syntax");
  EXPECT_EQ(failure_of<State>(R"({"order":)" + order + R"(,"since":"2026-03-01T00:00:00Z"})"),
            "missing field `console`");
  EXPECT_EQ(failure_of<State>(R"({"order":)" + order + R"(,"order":1})"), "duplicate field `order`");
  EXPECT_EQ(failure_of<Order>(R"(["a","o","b"])"), "invalid length 4, expected struct Order with 8 elements");
  EXPECT_NE(failure_of<State>(R"({"order":)" + order +
                              R"(,"since":"2026-03-01T00:00:00Z","console":{},"proxy":["p","192.0.2.1"]})"),
            "(read)");
}

TEST(CutoffFiles, TriesAndReleased) {
  EXPECT_EQ(codec::to_pretty_text(Tries{2, std::nullopt}, 2),
            "{\n  \"wrong\": 2,\n  \"wait_until\": null\n}");
  EXPECT_EQ(codec::from_text<Tries>(R"({"wrong":4294967295})").value().wrong, 4294967295u);
  EXPECT_NE(failure_of<Tries>(R"({"wrong":4294967296})"), "(read)");
  EXPECT_NE(failure_of<Tries>(R"({"wrong":-1})"), "(read)");
  EXPECT_EQ(failure_of<Tries>(R"({"wrong":1} x)"), failure_of<Tries>(R"({"wrong":1} x)"));
  EXPECT_NE(failure_of<Tries>(R"({"wrong":1} x)"), "(read)");

  const Released released{"a1", "other", DateTime::from_civil(2026, 1, 2, 3, 4, 5)};
  const auto text = codec::to_pretty_text(released, 2);
  EXPECT_EQ(text, "{\n  \"action\": \"a1\",\n  \"how\": \"other\",\n  \"at\": \"2026-01-02T03:04:05Z\"\n}");
  EXPECT_EQ(codec::from_text<Released>(text).value(), released);
}

TEST(CutoffFiles, OptionalAnswerRecords) {
  auto assignment =
      codec::from_text<fleet::Assignment>(R"({"organization":{"name":"Example"},"enrollment_code":"c"})");
  ASSERT_TRUE(assignment) << assignment.error().display();
  EXPECT_TRUE(assignment->prompt);
  EXPECT_FALSE(assignment->asked || assignment->own || assignment->organization.own);
  EXPECT_EQ(failure_of<fleet::Assignment>(R"({"organization":{"name":"E"}})"),
            "missing field `enrollment_code`");

  auto said = codec::from_text<site_check::Said>(R"({"state":"seen","certificate":null,"other":1})");
  ASSERT_TRUE(said) << said.error().display();
  EXPECT_FALSE(said->certificate);
  EXPECT_TRUE(said->addresses.empty());
  said =
      codec::from_text<site_check::Said>(R"({"state":"seen","certificate":{"sha256":"AB","issuer":"CA"}})");
  ASSERT_TRUE(said);
  EXPECT_EQ(said->certificate->issuer, "CA");
  EXPECT_FALSE(said->certificate->until);
  EXPECT_EQ(failure_of<site_check::Said>(R"({"state":"seen","certificate":{}})"), "missing field `sha256`");
}

}  // namespace cutoff_files_test
}  // namespace app_lib::network_cutoff
