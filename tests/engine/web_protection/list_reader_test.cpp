/*
 * Checks the streaming list reader and the piecewise writer against the plain route, where
 * codec::from_text parses a whole ListFile at once. The same texts, good and bad, go through both
 * routes, and the tables, heads, written text and error messages must agree. Later tests do the
 * same through files in a temporary folder: saving, loading, committing, dropping a writer and
 * refusing a list that is too long. The first text must stay readable, because several tests
 * dereference its parsed form unchecked.
 */
#include "engine/web_protection/list_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/records/api_replies.h"
#include "base/records/record.h"
#include "net/api/web_protection.h"
#include "support/temp_folder.h"

namespace list_reader_test {

namespace wp = app_lib::web_protection;
namespace codec = app_lib::codec;

// Lists as the server and the stored file hold them, and some that are no list.
const std::string kTexts[] = {
    R"({"version":"v1","domains":[{"domain":"Scam.Example.ORG."},{"domain":"a.co.uk","category":"c","source":"s"},)"
    R"({"domain":"co.uk"},{"domain":"nas.local"},{"domain":"x.test.com","category":"phishing","source":"partner"},)"
    R"({"domain":"scam.example.org","category":"malware"},{"domain":"b.example.net","category":"phishing","source":"partner"}],)"
    R"("allowed":["ok.example.org"],"etag":"\"t1\""})",
    R"({"domains":[{"source":"s","domain":"one.example.com","extra":[1,{"x":null}]}],"unknown":{"deep":[[]]}})",
    R"({"allowed":[],"version":"late","domains":[]})",
    R"({})",
    R"([ "v2", [ {"domain": "arr.example.com"} ], ["a.example.com"] ])",
    R"({"version":"v","domains":[{"domain":"a.example.com","domain":"b.example.com"}]})",
    R"({"version":"v","version":"w"})",
    R"({"version":"v","domains":[{"category":"no domain"}]})",
    R"({"version":"v","domains":[{"domain":7}]})",
    R"({"version":"v","domains":{}})",
    R"({"version":"v","domains":[{"domain":"a.example.com"},]})",
    R"({"version":"v","domains":[{"domain":"a.example.com"}] )",
    R"({"version":"v"} trailing)",
    R"([1 2])",
    "",
};

const char* const kHosts[] = {"scam.example.org", "www.scam.example.org", "a.co.uk", "co.uk", "x.test.com",
                              "b.example.net",    "one.example.com",      "arr.example.com", "a.example.com",
                              "b.example.com",    "nas.local",            "example.org"};

// The stored text of a whole list, written in one go.
std::string stored_text(const wp::ListFile& list) {
  // The version goes in before the first domain, the allowed names and entity tag only at the end.
  // finish is called on a moved writer, so nothing may be added after it.
  wp::ListWriter writer(list.version, 0);
  for (const auto& d : list.domains) writer.add(d);
  return std::move(writer).finish(list.allowed, list.etag);
}

void expect_same_tables(const wp::ListTables& streamed, const wp::ListTables& whole, const std::string& text) {
  EXPECT_EQ(streamed.version, whole.version) << text;
  EXPECT_EQ(streamed.etag, whole.etag) << text;
  EXPECT_EQ(streamed.listings, whole.listings) << text;
  EXPECT_EQ(streamed.listed.size(), whole.listed.size()) << text;
  for (const char* host : kHosts) {
    const auto* a = streamed.listed_for(host);
    const auto* b = whole.listed_for(host);
    // Both must be null or both set before either is dereferenced. A failed ASSERT here leaves
    // only this helper; the calling test goes on with its next text.
    ASSERT_EQ(a != nullptr, b != nullptr) << text << " " << host;
    if (a) {
      EXPECT_EQ(*a, *b) << text << " " << host;
    }
  }
}

TEST(ListReader, AStreamedListGivesTheWholeListsTablesTextAndErrors) {
  for (const auto& text : kTexts) {
    // The whole parse is the reference for everything below: where it fails, the streamed read
    // must fail with the very same message.
    const auto whole = codec::from_text<wp::ListFile>(text);
    wp::ListTablesBuilder builder(0);
    std::vector<wp::ListedDomain> seen;
    // The domains go to the callback as they are read, and the returned head holds only their
    // count, which is why seen collects them for the comparison.
    const auto head = wp::list_reader::read_stored(text, [&](const wp::ListedDomain& d) {
      builder.add(d);
      seen.push_back(d);
    });
    ASSERT_EQ(head.has_value(), whole.has_value()) << text;
    if (!whole) {
      EXPECT_EQ(head.error(), whole.error().display()) << text;
      continue;
    }
    EXPECT_EQ(seen, whole->domains) << text;
    EXPECT_EQ(head->domains, whole->domains.size()) << text;
    EXPECT_EQ(head->allowed, whole->allowed) << text;
    const auto skipped = wp::list_reader::read_stored_head(text);
    ASSERT_TRUE(skipped) << text;
    EXPECT_EQ(skipped->domains, whole->domains.size()) << text;
    EXPECT_EQ(skipped->version, whole->version) << text;
    // Version and tag are handed over at finish because they may follow the domains in the text;
    // in the first text the etag comes last. finish uses the builder up, so this is its last use.
    expect_same_tables(std::move(builder).finish(head->version, head->etag), wp::ListTables::build(*whole), text);

    // Written as it streams, the kept text is the whole list's, with the
    // entity tag as it stands or as the server's header replaces it; it
    // reads back as the same list and is no longer than its full JSON.
    for (const std::optional<std::string>& etag : {whole->etag, std::optional<std::string>("\"h\\\"2\""),
                                                   std::optional<std::string>()}) {
      // The second tag contains quotes and a backslash of its own, so it also shows that the
      // writer escapes the tag the way the codec reads it. The third drops the tag altogether.
      wp::ListFile kept = *whole;
      kept.etag = etag;
      wp::ListWriter writer(head->version, 0);
      for (const auto& d : seen) writer.add(d);
      const std::string written = std::move(writer).finish(head->allowed, etag);
      EXPECT_EQ(written, stored_text(kept)) << text;
      EXPECT_EQ(codec::from_text<wp::ListFile>(written), kept) << text;
      EXPECT_LE(written.size(), codec::to_text(kept).size()) << text;
    }
  }
}

TEST(ListReader, TheServersAnswerReadsAsItsEnvelopeDoes) {
  for (const auto& list : kTexts) {
    for (const std::string& text : {"{\"data\":" + list + "}", std::string("{\"data\":null}"), std::string("{}"),
                                    "{\"other\":1,\"data\":" + list + ",\"more\":[]}", "{\"data\":" + list}) {
      // The last of the five texts lacks its closing brace, so the error path is taken even with a
      // good list inside.
      const auto whole = codec::from_text<app_lib::api::Envelope<std::optional<wp::ListFile>>>(text);
      std::size_t count = 0;
      const auto read = wp::list_reader::read_answer(text, [&](const wp::ListedDomain&) { ++count; });
      ASSERT_EQ(read.has_value(), whole.has_value()) << text;
      if (!whole) {
        EXPECT_EQ(read.error(), whole.error().display()) << text;
        continue;
      }
      // There are two levels here: the outer one tells whether the text could be read, the inner
      // one whether data held a list. A null data is a successful read without a list.
      ASSERT_EQ(read->has_value(), whole->data.has_value()) << text;
      if (!whole->data) continue;
      EXPECT_EQ((*read)->version, whole->data->version) << text;
      EXPECT_EQ((*read)->etag, whole->data->etag) << text;
      EXPECT_EQ(count, whole->data->domains.size()) << text;
      // The head alone is read without a callback, yet must still report as many domains as the
      // full read handed over.
      const auto head = wp::list_reader::read_answer_head(text);
      ASSERT_TRUE(head && *head) << text;
      EXPECT_EQ((*head)->domains, count) << text;
    }
  }
}

TEST(ListReader, TheStoredListLoadsIntoTablesAndItsAllowedNamesAlone) {
  app_lib::test_support::TempFolder folder;
  // Nothing has been saved yet, so a folder without a list must load as empty tables and not as a
  // failure.
  EXPECT_EQ(wp::blocklist::load_tables(folder.path()).tables.listed.size(), 0u);
  const auto list = *codec::from_text<wp::ListFile>(kTexts[0]);
  ASSERT_TRUE(wp::blocklist::save(folder.path(), list));
  const auto loaded = wp::blocklist::load_tables(folder.path());
  expect_same_tables(loaded.tables, wp::ListTables::build(list), kTexts[0]);
  EXPECT_EQ(loaded.allowed, list.allowed);
  EXPECT_EQ(wp::blocklist::read_allowed(folder.path()), list.allowed);
  EXPECT_EQ(wp::blocklist::load(folder.path()), list);
  // A damaged list loads as none.
  ASSERT_TRUE(wp::blocklist::save_text(folder.path(), kTexts[8]));
  // The text just kept has the number 7 where a domain's name belongs. save_text took it, so the
  // damage shows only on reading, and each of the three ways to read must then give an empty
  // result.
  EXPECT_EQ(wp::blocklist::load_tables(folder.path()).tables.listed.size(), 0u);
  EXPECT_TRUE(wp::blocklist::read_allowed(folder.path()).empty());
  EXPECT_EQ(wp::blocklist::load(folder.path()), wp::ListFile{});
}

TEST(ListReader, TheListFileWrittenAsItComesIsTheWholeListsText) {
  app_lib::test_support::TempFolder folder;
  // Enough domains that the text goes to the file in several pieces.
  wp::ListFile list = *codec::from_text<wp::ListFile>(kTexts[0]);
  // The first text brings seven domains, so the loop adds 59,993 and ends with site-59992.
  for (int i = 0; list.domains.size() < 60000; ++i)
    list.domains.push_back({"site-" + std::to_string(i) + ".example.com", "phishing", "list"});
  const auto file_text = [&] {
    // Binary mode keeps line endings from being translated, so the comparison is byte for byte.
    std::ifstream in(folder.path() / "list.json", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  {
    // The folder "made" does not exist yet; the writer has to create it. The block ends the
    // writer's life before its file is renamed into place.
    wp::blocklist::ListFileWriter writer(folder.path() / "made", list.version);
    for (const auto& d : list.domains) writer.add(d);
    ASSERT_TRUE(std::move(writer).commit(list.allowed, list.etag));
  }
  std::filesystem::rename(folder.path() / "made" / "list.json", folder.path() / "list.json");
  const std::string whole = stored_text(list);
  // Guards the test itself: with a text shorter than this, the writing in several pieces would go
  // untested.
  ASSERT_GT(whole.size(), 2 * wp::ListWriter::kPiece);
  EXPECT_EQ(file_text(), whole);
  EXPECT_EQ(wp::blocklist::load(folder.path()), list);
  // One never committed leaves the kept list as it was and nothing beside it.
  {
    // This writer reaches the closing brace without a commit, so ending its life must be enough to
    // clear away list.json.new.
    wp::blocklist::ListFileWriter writer(folder.path(), "other");
    for (const auto& d : list.domains) writer.add(d);
  }
  EXPECT_EQ(file_text(), whole);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "list.json.new"));
  // A folder that cannot be made is what the commit answers.
  std::ofstream(folder.path() / "plain") << "x";
  // "plain" is an ordinary file, so no folder can be made below it. Neither making the writer nor
  // adding a name reports this here; a caller must look at what commit returns.
  wp::blocklist::ListFileWriter blocked(folder.path() / "plain" / "below", list.version);
  blocked.add(list.domains[0]);
  EXPECT_FALSE(std::move(blocked).commit({}, std::nullopt));
}

// A list of a million names as the server sends it (few of them with a
// category or source of their own, so the answer stays within the download's
// cap), kept as it is read and loaded back as after a restart with the
// server out of reach: every name is listed again.
TEST(ListReader, AMillionNameListKeptFromTheServersAnswerLoadsBackWhole) {
  // A six-digit name takes 29 bytes with its comma, so the domains come to about 29 million bytes.
  // Every hundredth carries 40 more for its category and source, 400,000 in all.
  constexpr std::size_t kNames = 1'000'000;
  std::string answer = R"({"data":{"version":"big-1","domains":[)";
  for (std::size_t i = 0; i < kNames; ++i) {
    if (i) answer.push_back(',');
    answer += R"({"domain":"s)" + std::to_string(i) + R"(.scam.io")";
    if (i % 100 == 0) answer += R"(,"category":"malware","source":"partner")";
    answer.push_back('}');
  }
  answer += R"(],"allowed":["ok.example.org"]}})";
  ASSERT_LE(answer.size(), app_lib::api::web_protection::kListCap);

  app_lib::test_support::TempFolder folder;
  // The writer needs the version before its first domain, so the answer is read twice: once for
  // the head, then again to pass each domain straight to the writer without holding them all in a
  // list.
  const auto head = wp::list_reader::read_answer_head(answer);
  ASSERT_TRUE(head && *head);
  wp::blocklist::ListFileWriter writer(folder.path(), (*head)->version);
  const auto full = wp::list_reader::read_answer(answer, [&](const wp::ListedDomain& d) { writer.add(d); });
  ASSERT_TRUE(full && *full);
  // The answer has no etag of its own, so the one given here is what loading must return.
  ASSERT_TRUE(std::move(writer).commit((*full)->allowed, std::string("\"big\"")));

  const auto loaded = wp::blocklist::load_tables(folder.path());
  EXPECT_EQ(loaded.tables.version, "big-1");
  EXPECT_EQ(loaded.tables.etag, "\"big\"");
  EXPECT_EQ(loaded.tables.listed.size(), kNames);
  EXPECT_EQ(loaded.allowed, std::vector<std::string>{"ok.example.org"});
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}, kNames / 2, kNames - 1}) {
    const auto* listing = loaded.tables.listed_for("www.s" + std::to_string(i) + ".scam.io");
    ASSERT_NE(listing, nullptr) << i;
    EXPECT_EQ(listing->category, i % 100 == 0 ? "malware" : "phishing") << i;
    EXPECT_EQ(listing->source, i % 100 == 0 ? "partner" : "list") << i;
  }
}

// What cannot be read back is not kept: a text past the reading's limit is
// refused, and the list kept before stays.
TEST(ListReader, AListTooLongToReadBackIsNotKept) {
  app_lib::test_support::TempFolder folder;
  const auto list = *codec::from_text<wp::ListFile>(kTexts[0]);
  ASSERT_TRUE(wp::blocklist::save(folder.path(), list));
  // Two MiB past the cap. Spaces are no list either, but save_text does not judge content, as the
  // damaged list above shows, so the refusal must come from the length; the message is checked to
  // be sure.
  const std::string huge(app_lib::api::web_protection::kListCap + (std::size_t{2} << 20), ' ');
  const auto refused = wp::blocklist::save_text(folder.path(), huge);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("a kept list may be"), std::string::npos) << refused.error();
  {
    wp::blocklist::ListFileWriter writer(folder.path(), "huge");
    const std::string name(250, 'a');
    // Each name is at least 255 bytes before its category, source and punctuation, and one is
    // added per 260 bytes of the refused length, so this list grows past the limit as well.
    for (std::size_t i = 0; i * 260 < huge.size(); ++i) writer.add({name + std::to_string(i) + ".com", "c", "s"});
    const auto kept = std::move(writer).commit({}, std::nullopt);
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error().find("a kept list may be"), std::string::npos) << kept.error();
  }
  // Both refusals must come before the kept file is replaced, or the earlier list would be lost.
  EXPECT_EQ(wp::blocklist::load(folder.path()), list);
}

TEST(ListReader, ACopyOfTheTablesSharesTheirSet) {
  const auto tables = wp::ListTables::build(*codec::from_text<wp::ListFile>(kTexts[0]));
  const wp::ListTables copy = tables;
  // Copying the tables does not copy the names: both objects use one set, so a copy of a large
  // list costs little.
  EXPECT_TRUE(copy.listed.shares_with(tables.listed));
  ASSERT_NE(copy.listed_for("scam.example.org"), nullptr);
  EXPECT_EQ(copy.listed_for("scam.example.org")->category, "malware");
  // Two empty sets have nothing in common to share, so shares_with is no test for equality.
  EXPECT_FALSE(wp::NameSet().shares_with(wp::NameSet()));
}

}  // namespace list_reader_test
