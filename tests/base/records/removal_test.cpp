/*
 * Pins down how the removal journal is written and read, and how asked ids are split. Single
 * changes come first, with their tagged forms and refusals, then whole `Removed` entries that hold
 * lists of such changes, including a journal in which one entry cannot be read. The last test uses
 * no JSON and sorts ids by how their leftovers can be removed.
 */
#include "base/records/removal.h"

#include <gtest/gtest.h>

#include "base/records/lenient_list.h"
#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using namespace engine::watching;
using remove::Removed;

TEST(RemovalJournalRecords, ChangesWritten) {
  // Each change is one flat object with its tag under `change` ahead of its own fields. Empty
  // optionals inside a change are written as `null`, and the named entries of a tree become
  // two-element arrays of name and content.
  const std::pair<Change, std::string> cases[] = {
      {{ValueChange{Hive::CurrentUser, "Software\\Run", "Tool", std::nullopt, RawValue{1, {104, 105, 0}}}},
       R"({"change":"value","hive":"current_user","key":"Software\\Run","name":"Tool","before":null,)"
       R"("after":{"kind":1,"data":[104,105,0]}})"},
      {{KeyChange{Hive::LocalMachine, "Software\\Tool", Tree{}}},
       R"({"change":"key","hive":"local_machine","key":"Software\\Tool","tree":{"values":[],"keys":[]}})"},
      {{ShortcutChange{"C:\\s.lnk", "C:\\kept\\s.lnk"}},
       R"({"change":"shortcut","path":"C:\\s.lnk","kept":"C:\\kept\\s.lnk"})"},
      {{TaskChange{"\\Tool\\Update", TaskSaved{"<Task/>", std::nullopt, -1}}},
       R"({"change":"task","path":"\\Tool\\Update","task":{"xml":"<Task/>","user":null,"logon":-1}})"},
      {{ServiceChange{"ToolSvc", Tree{{{"Start", RawValue{4, {2, 0, 0, 0}}}}, {{"Parameters", Tree{}}}}}},
       R"({"change":"service","name":"ToolSvc","tree":{"values":[["Start",{"kind":4,"data":[2,0,0,0]}]],)"
       R"("keys":[["Parameters",{"values":[],"keys":[]}]]}})"},
      {{UserProxyChange{ProxySettings{3, "proxy:8080", std::nullopt, std::nullopt},
                        ProxySettings{1, {}, {}, {}}}},
       R"({"change":"user_proxy","before":{"flags":3,"server":"proxy:8080","bypass":null,"script":null},)"
       R"("after":{"flags":1,"server":null,"bypass":null,"script":null}})"},
      {{CertificateChange{Hive::CurrentUser, "ab12", {}}},
       R"({"change":"certificate","hive":"current_user","sha1":"ab12","saved":[]})"},
  };
  for (const auto& [change, text] : cases) {
    EXPECT_EQ(codec::to_text(change), text);
    EXPECT_EQ(must_read<Change>(text), change) << text;
    // The value writer sorts keys, so in a value change `after` and `before` come ahead of
    // `change`, and the reader has to find the tag wherever it stands.
    EXPECT_EQ(must_read_value<Change>(value_text(change)), change) << text;
  }
}

TEST(RemovalJournalRecords, ChangeReading) {
  // The tag comes last here, so the fields ahead of it can only be given their meaning once it is
  // found. `bypass` and `script` are missing on both sides and read as empty.
  EXPECT_EQ(
      must_read<Change>(R"({"after":{"flags":1},"before":{"flags":0,"server":"s"},"change":"user_proxy"})"),
      (Change{UserProxyChange{{0, "s", {}, {}}, {1, {}, {}, {}}}}));
  EXPECT_EQ(must_read<Change>(R"({"change":"value","hive":"current_user","key":"k","name":"n"})"),
            (Change{ValueChange{Hive::CurrentUser, "k", "n", {}, {}}}));
  // Older journals give the tag as the variant's number.
  EXPECT_EQ(must_read<Change>(R"({"change":2,"path":"p","kept":"k"})"), (Change{ShortcutChange{"p", "k"}}));
  // In array form the tag is the first element and the fields follow in declaration order.
  EXPECT_EQ(must_read_value<Change>(R"(["shortcut","p","k"])"), (Change{ShortcutChange{"p", "k"}}));
  // There are nine variants, so 0 to 8 are valid tags and 9 is the first number refused. In
  // `["task","p"]` the tag is taken off before counting, which leaves length 1 against the
  // variant's two fields. `hive` also takes a number, 0 or 1. Other numbers sit just outside their
  // type: 256 for a byte, 2147483648 for a signed 32-bit integer, -1 for an unsigned one.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"change":"registry"})",
       "unknown variant `registry`, expected one of `value`, `key`, `shortcut`, `task`, `service`, "
       "`user_proxy`, "
       "`certificate`, `host_file`, `package`"},
      {R"({"change":9})", "invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {R"({"change":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"path":"p"})", "missing field `change`"},
      {"[]", "missing field `change`"},
      {R"(["task","p"])", "invalid length 1, expected struct variant Change::Task with 2 elements"},
      {R"({"change":"value","hive":"machine","key":"k","name":"n"})",
       "unknown variant `machine`, expected one of `current_user`, `local_machine`"},
      {R"({"change":"value","hive":2,"key":"k","name":"n"})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"change":"certificate","hive":1,"sha1":"s","saved":[256]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"change":"task","path":"p","task":{"xml":"x","logon":2147483648}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"change":"task","path":"p","task":{"xml":"x"}})", "missing field `logon`"},
      {R"({"change":"key","hive":0,"key":"k","tree":{"values":[]}})", "missing field `keys`"},
      {R"({"change":"key","hive":0,"key":"k","tree":{"values":[["v",{"kind":-1,"data":[]}]],"keys":[]}})",
       "invalid value: integer `-1`, expected u32"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Change"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(value_error<Change>(text), want) << text;
  EXPECT_EQ(must_read_value<ProxySettings>(R"({"flags":0})"), (ProxySettings{0, {}, {}, {}}));
  // An object may drop the optional members, but an array needs all four places filled.
  EXPECT_EQ(value_error<ProxySettings>(R"([0,null,null])"),
            "invalid length 3, expected struct ProxySettings with 4 elements");
}

TEST(RemovalJournalRecords, JournalEntries) {
  // `user` is empty and `watching` is false, and the written entry then leaves both keys out,
  // unlike the `null` written inside a change.
  Removed entry{"l1",
                LeftoverKind::Service,
                Scope::Computer,
                "Old service",
                "Left by a removed program",
                "2026-03-02T08:00:00.500+00:00",
                {Change{ServiceChange{"Old", Tree{}}}},
                std::nullopt,
                false};
  EXPECT_FALSE(remove::needs_user(entry));
  EXPECT_EQ(
      codec::to_text(entry),
      R"({"id":"l1","kind":"service","scope":"computer","title":"Old service","detail":"Left by a removed program",)"
      R"("removed_at":"2026-03-02T08:00:00.500+00:00","changes":[{"change":"service","name":"Old",)"
      R"("tree":{"values":[],"keys":[]}}]})");
  EXPECT_EQ(must_read<Removed>(codec::to_text(entry)), entry);

  // One change that touches the person is enough: the service change is still in the list, yet the
  // answer turns to true.
  entry.changes.push_back(Change{UserProxyChange{}});
  EXPECT_TRUE(remove::needs_user(entry));
  entry.user = "S-1-5-21-1-2-3-1001";
  entry.watching = true;
  const std::string text = codec::to_text(entry);
  EXPECT_NE(text.find(R"(,"user":"S-1-5-21-1-2-3-1001","watching":true})"), std::string::npos);
  EXPECT_EQ(must_read<Removed>(text), entry);

  // For registry changes the hive decides. The shortcut and the task are default-built, so their
  // answers come from the kind of change and not from a path.
  const std::pair<Change, bool> touch[] = {
      {{ValueChange{Hive::CurrentUser, "k", "n", {}, {}}}, true},
      {{ValueChange{Hive::LocalMachine, "k", "n", {}, {}}}, false},
      {{KeyChange{Hive::CurrentUser, "k", {}}}, true},
      {{CertificateChange{Hive::LocalMachine, "s", {}}}, false},
      {{ShortcutChange{}}, true},
      {{TaskChange{}}, false},
  };
  for (const auto& [change, want] : touch) EXPECT_EQ(touches_person(change), want) << codec::to_text(change);

  // A plain variant may also be given as an object with one key and a `null` value, so
  // `{"task":null}` reads as `task`.
  const Removed read =
      must_read<Removed>(R"({"id":"x","kind":{"task":null},"scope":"user","title":"t","detail":"d",)"
                         R"("removed_at":"r","changes":[],"user":null})");
  EXPECT_EQ(read.kind, LeftoverKind::Task);
  EXPECT_FALSE(read.user);
  EXPECT_FALSE(read.watching);
  // Column 77 is the closing brace, as a missing field is only known once the object ends.
  EXPECT_EQ(
      text_error<Removed>(R"({"id":"x","kind":"task","scope":"user","title":"t","detail":"d","changes":[]})"),
      "missing field `removed_at` at line 1 column 77");
  // Column 25 is the closing quote of `cookie`: the bad kind is reported at once, before the
  // missing `scope` is noticed.
  EXPECT_EQ(text_error<Removed>(R"({"id":"x","kind":"cookie"})"),
            "unknown variant `cookie`, expected one of `startup`, `task`, `service`, `proxy`, `environment`, "
            "`browser_policy`, `installed_entry`, `certificate` at line 1 column 25");

  // A journal holding one entry of a newer release keeps every other entry.
  const std::string journal = "[" + text +
                              R"(,{"id":"y","kind":"task","scope":"user","title":"t","detail":"d",)" +
                              R"("removed_at":"r","changes":[{"change":"firewall_rule","name":"n"}]}])";
  // The second entry holds an unknown change, `firewall_rule`, so it lands in `bad` with its
  // zero-based place in the journal, while the first is kept.
  auto loaded = codec::read_lenient_list<Removed>(journal);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->items.size(), 1u);
  EXPECT_EQ(loaded->items[0], entry);
  ASSERT_EQ(loaded->bad.size(), 1u);
  EXPECT_EQ(loaded->bad[0].index, 1u);
}

TEST(RemovalJournalRecords, SplittingAskedIds) {
  std::vector<LeftoverView> leftovers;
  for (int i = 0; i < 60; ++i) {
    LeftoverView l;
    l.id = "l" + std::to_string(i);
    l.removal = i % 2 == 0 ? Removal{RemoveByAdmin{}} : Removal{RemoveHere{}};
    leftovers.push_back(l);
  }
  std::vector<std::string> ids;
  for (const auto& l : leftovers) ids.push_back(l.id);
  const remove::IdSplit all = remove::split_leftover_ids(ids, leftovers);
  // Sixty ids are asked for but only fifty come back: `l49` ends the others, so `l50` and later
  // are cut off.
  EXPECT_EQ(all.for_admin.size() + all.others.size(), 50u);
  EXPECT_EQ(all.for_admin.front(), "l0");
  EXPECT_EQ(all.others.back(), "l49");

  const std::vector<std::string> asked{"l1", "nope", "l0", "l0"};
  // An unknown id goes to the others, repeated ids are kept, and both lists follow the asked
  // order.
  EXPECT_EQ(remove::split_leftover_ids(asked, leftovers), (remove::IdSplit{{"l0", "l0"}, {"l1", "nope"}}));
}

}  // namespace
}  // namespace app_lib::records_test
