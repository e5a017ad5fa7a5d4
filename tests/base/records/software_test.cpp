/*
 * Checks how software update outcomes, the reasons for having no update list and the stored job
 * record are written and read. Outcomes and reasons are variants told apart by a `kind` word
 * placed beside their own fields. The tests write a variant, read it back and compare, then cover
 * keys in another order, unknown words and missing fields.
 */
#include "base/records/software.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using namespace engine::software;

TEST(SoftwareRecords, OutcomesAreTaggedByKindWithTheirOptionalFields) {
  struct Case {
    Outcome outcome;
    std::string_view text;
  };
  // Empty optionals are not treated alike: `from` in an updated outcome is written as null, while
  // `detail` in a failed one is left out.
  const Case cases[] = {
      {Updated{std::nullopt, "2.0", true}, R"({"kind":"updated","from":null,"to":"2.0","restart":true})"},
      {AlreadyCurrent{"1.0"}, R"({"kind":"already_current","version":"1.0"})"},
      {NeedsClose{{"app.exe"}}, R"({"kind":"needs_close","programs":["app.exe"]})"},
      {Failed{Reason::InstallerKind, "Not this installer.", std::nullopt, false},
       R"({"kind":"failed","reason":"installer_kind","message":"Not this installer.","retry":false})"},
      {Failed{Reason::TimedOut, "Too long.", "30 minutes", true},
       R"({"kind":"failed","reason":"timed_out","message":"Too long.","detail":"30 minutes","retry":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::to_text(c.outcome), c.text);
    EXPECT_EQ(must_read<Outcome>(c.text), c.outcome);
  }
  // Keys in another order and unknown keys read the same; missing ones not.
  EXPECT_EQ(must_read<Outcome>(R"({"to":"2.0","restart":false,"extra":1,"kind":"updated"})"),
            Outcome(Updated{std::nullopt, "2.0", false}));
  EXPECT_EQ(text_error<Outcome>(R"({"kind":"failed","reason":"busy","message":"m"})"),
            "missing field `retry` at line 1 column 47");
  // Only the start is compared, since the message goes on to list the accepted words.
  EXPECT_TRUE(text_error<Outcome>(R"({"kind":"failed","reason":"newer","message":"m","retry":true})")
                  .starts_with("unknown variant `newer`, expected one of `not_reviewed`"));
  EXPECT_TRUE(text_error<Outcome>(R"({"kind":"done"})").starts_with("unknown variant `done`"));
  EXPECT_TRUE(text_error<Outcome>("{}").starts_with("missing field `kind`"));
}

TEST(SoftwareRecords, UnavailableAndTheJobRecord) {
  EXPECT_EQ(codec::to_text(Unavailable{NoWinget{}}), R"({"kind":"no_winget"})");
  // The type is called CheckFailed in code, but its word in the text is "failed".
  EXPECT_EQ(must_read<Unavailable>(R"({"kind":"failed","message":"m"})"), (Unavailable{CheckFailed{"m"}}));
  EXPECT_TRUE(text_error<Unavailable>(R"({"kind":"failed"})").starts_with("missing field `message`"));

  // A job still running has neither outcome nor finish time; both keys are written as null and
  // read back as empty.
  const SoftwareUpdateJob running{
      {"Maker.App", "2.0", true}, "2026-12-31T06:00:00+00:00", std::nullopt, std::nullopt};
  const std::string text = codec::to_text(running);
  EXPECT_EQ(text, R"({"request":{"package":"Maker.App","to":"2.0","for_this_user":true},)"
                  R"("started_at":"2026-12-31T06:00:00+00:00","outcome":null,"finished_at":null})");
  EXPECT_EQ(must_read<SoftwareUpdateJob>(text), running);
}

}  // namespace
}  // namespace app_lib::records_test
