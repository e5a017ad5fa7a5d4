/*
 * Checks the answers given after removals: views of removed items with how each can be undone, and
 * the ids that were refused with a reason. Written texts are fixed first, then views are read with
 * shuffled keys, from arrays and through a value. The last test builds a view from a full journal
 * entry and shows what it leaves out.
 */
#include "base/records/removal_undo.h"

#include <gtest/gtest.h>

namespace app_lib::engine::watching::remove {
namespace {

Removal undo_by_admin() {
  return Removal{RemoveByAdmin{}};
}
// Of the undo choices written here, this one carries text: it becomes `by` set to `no` plus a
// `why`.
Removal cannot_undo(std::string why) {
  return Removal{CannotRemove{std::move(why)}};
}

TEST(RemovalUndo, WrittenTexts) {
  // `watching` is false here, so the key is missing from the text; the watcher below has it set
  // and gets the key.
  RemovedView leftover{"l1",  LeftoverKind::Service,       "Old updater",
                       "svc", "2025-03-01T08:15:00+00:00", cannot_undo("Its files are gone."),
                       false};
  RemovedView watcher{"w1", LeftoverKind::BrowserPolicy, "Policy", "d", "t", undo_by_admin(), true};
  Outcome<RemovedView> answer{{watcher}, {{"x", "It is in use."}}};

  struct Case {
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {codec::to_text(leftover),
       R"({"id":"l1","kind":"service","title":"Old updater","detail":"svc","removed_at":"2025-03-01T08:15:00+00:00",)"
       R"("undo":{"by":"no","why":"Its files are gone."}})"},
      {codec::to_text(answer),
       R"({"removed":[{"id":"w1","kind":"browser_policy","title":"Policy","detail":"d","removed_at":"t",)"
       R"("undo":{"by":"admin"},"watching":true}],"not_removed":[{"id":"x","why":"It is in use."}]})"},
      {codec::to_text(Outcome<RemovedView>{}), R"({"removed":[],"not_removed":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(RemovalUndo, ViewsReadBackInAnyKeyOrderAndFromArrays) {
  // `why` comes before the `by` that gives it meaning, the unknown `new_key` has to be skipped
  // together with its array, and the missing `watching` reads as false.
  auto view = codec::from_text<RemovedView>(
      R"({"undo":{"why":"gone","by":"no"},"removed_at":"t","detail":"d","title":"T","kind":"task","id":"a",)"
      R"("new_key":[1,2]})");
  ASSERT_TRUE(view) << view.error().display();
  EXPECT_EQ(*view, (RemovedView{"a", LeftoverKind::Task, "T", "d", "t", cannot_undo("gone"), false}));

  auto from_array =
      codec::from_value<RemovedView>(*json::parse(R"(["a","proxy","T","d","t",{"by":"here"},true])"));
  ASSERT_TRUE(from_array) << from_array.error().display();
  EXPECT_TRUE(from_array->watching);
  EXPECT_TRUE(std::holds_alternative<RemoveHere>(from_array->undo.value));

  auto outcome = codec::from_value<Outcome<RemovedView>>(codec::to_value(Outcome<RemovedView>{{*view}, {}}));
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->removed.front(), *view);
}

TEST(RemovalUndo, ReaderRefusals) {
  // Pastes `undo` in as raw JSON but puts `kind` between quotes, so the first must be complete
  // JSON and the second a bare name. A text that reads gives `(read)`, which contains none of the
  // expected parts and so fails the case.
  auto view_error = [](std::string_view undo, std::string_view kind = "task") {
    const std::string text = std::string(R"({"id":"a","kind":")") + std::string(kind) +
                             R"(","title":"T","detail":"d","removed_at":"t","undo":)" + std::string(undo) +
                             "}";
    auto read = codec::from_text<RemovedView>(text);
    return read ? std::string("(read)") : read.error().display();
  };
  struct Case {
    std::string error;
    const char* expected;
  };
  // `no` must bring its reason, while `here` reads without one. Kinds are matched with case, so
  // `Task` is refused where `task` reads.
  const Case cases[] = {
      {view_error(R"({"by":"later"})"),
       "unknown variant `later`, expected one of `here`, `admin`, `close`, `no`"},
      {view_error(R"({"why":"x"})"), "missing field `by`"},
      {view_error(R"({"by":"no"})"), "missing field `why`"},
      {view_error(R"({"by":"here"})", "Task"), "unknown variant `Task`"},
      {codec::from_text<NotRemoved>(R"({"id":"a","why":5})").error().display(), "expected a string"},
  };
  // Looking for a part of the error leaves room for what `display()` adds after it, such as the
  // position.
  for (const auto& c : cases) EXPECT_NE(c.error.find(c.expected), std::string::npos) << c.error;
}

TEST(RemovalUndo, TheViewCopiesTheEntryWithoutItsChanges) {
  Removed entry;
  entry.id = "e";
  entry.kind = LeftoverKind::Certificate;
  entry.scope = Scope::Computer;
  entry.title = "Root";
  entry.detail = "CN=x";
  entry.removed_at = "t";
  entry.user = "S-1-5-21-1";
  entry.watching = true;
  // `scope`, `user` and this change are filled in so that any of them slipping into the view would
  // show in the text.
  entry.changes.push_back(Change{CertificateChange{Hive::LocalMachine, "ab", {48, 130}}});
  EXPECT_EQ(codec::to_text(view_of(entry, Removal{RemoveHere{}})),
            R"({"id":"e","kind":"certificate","title":"Root","detail":"CN=x","removed_at":"t",)"
            R"("undo":{"by":"here"},"watching":true})");
}

}  // namespace
}  // namespace app_lib::engine::watching::remove
