// The names that reader errors and log lines give the software-update
// records themselves: each struct record and struct variant by its own name,
// the debug forms of why a check had no list and of how an update ended, and
// a record's state word read also in its object form.
#include <gtest/gtest.h>

#include "base/records/cloud.h"
#include "base/records/debug_text.h"
#include "base/records/read_errors.h"
#include "base/records/software.h"
#include "base/records/software_check.h"

namespace app_lib::records_test {
namespace software_type_names_test {

using namespace engine::software;

TEST(SoftwareTypeNames, EveryStructRecordIsNamedInItsReadersErrors) {
  // Reading a bare number fails before any field is looked at, so the message shows just the
  // record's name. These reads start from a parsed value and carry no position.
  EXPECT_EQ(value_error<software::App>("5"), "invalid type: integer `5`, expected struct App");
  EXPECT_EQ(value_error<software::AppAdvisory>("5"), "invalid type: integer `5`, expected struct AppAdvisory");
  EXPECT_EQ(value_error<software::Advisory>("5"), "invalid type: integer `5`, expected struct Advisory");
  EXPECT_EQ(value_error<software::SoftwareCheck>("5"), "invalid type: integer `5`, expected struct SoftwareCheck");
  EXPECT_EQ(value_error<software::UpdateOffer>("5"), "invalid type: integer `5`, expected struct UpdateOffer");
  EXPECT_EQ(value_error<software::Ignored>("5"), "invalid type: integer `5`, expected struct Ignored");
  EXPECT_EQ(value_error<software::Record>("5"), "invalid type: integer `5`, expected struct Record");
  EXPECT_EQ(value_error<SoftwareUpdateJob>("5"), "invalid type: integer `5`, expected struct SoftwareUpdateJob");
  // The first array element is the kind word and is not counted: ["failed"] leaves zero elements
  // for the one field, `message`.
  EXPECT_EQ(value_error<Unavailable>(R"(["failed"])"),
            "invalid length 0, expected struct variant Unavailable::Failed with 1 element");
  // The counts are the number of fields in each alternative. Failed has four because `detail`
  // counts even though it may be left out of the object form.
  for (const auto& [kind, name, fields] :
       {std::tuple{"updated", "Updated", "3 elements"}, std::tuple{"already_current", "AlreadyCurrent", "1 element"},
        std::tuple{"needs_close", "NeedsClose", "1 element"}, std::tuple{"failed", "Failed", "4 elements"}}) {
    // The tuple holds plain character pointers, so the first piece is wrapped in std::string to
    // make + join text. For "updated" this builds ["updated"].
    EXPECT_EQ(value_error<Outcome>(std::string(R"([")") + kind + R"("])"),
              std::string("invalid length 0, expected struct variant Outcome::") + name + " with " + fields);
  }
  // With no first element there is no kind word, so this is reported as a missing field and not as
  // a wrong length.
  EXPECT_EQ(value_error<Outcome>("[]"), "missing field `kind`");
}

TEST(SoftwareTypeNames, DebugFormsOfWhyThereWasNoListAndHowAnUpdateEnded) {
  EXPECT_EQ(codec::debug_text(Unavailable{NoWinget{}}), "NoWinget");
  EXPECT_EQ(codec::debug_text(Unavailable{NotWindows{}}), "NotWindows");
  // The debug name is the variant's name, Failed, and not the C++ type name CheckFailed.
  EXPECT_EQ(codec::debug_text(Unavailable{CheckFailed{"no answer"}}), "Failed { message: \"no answer\" }");
  // Debug text keeps the empty `detail` as None, unlike the JSON form, which drops the key.
  EXPECT_EQ(codec::debug_text(Outcome{Failed{Reason::Busy, "Busy.", std::nullopt, true}}),
            "Failed { reason: Busy, message: \"Busy.\", detail: None, retry: true }");
  EXPECT_EQ(codec::debug_text(Outcome{NeedsClose{{"app.exe"}}}), "NeedsClose { programs: [\"app.exe\"] }");
  // These names are pinned one by one because a renamed reason would change log lines without
  // failing to compile.
  const std::pair<Reason, std::string_view> names[] = {
      {Reason::NotReviewed, "NotReviewed"},     {Reason::NoWinget, "NoWinget"},
      {Reason::InstallerKind, "InstallerKind"}, {Reason::HashMismatch, "HashMismatch"},
      {Reason::WrongSigner, "WrongSigner"},     {Reason::InstallerFailed, "InstallerFailed"},
      {Reason::AppInUse, "AppInUse"},           {Reason::RestartFirst, "RestartFirst"},
      {Reason::TimedOut, "TimedOut"},           {Reason::StillOld, "StillOld"},
      {Reason::NoService, "NoService"},         {Reason::Other, "Other"},
  };
  for (const auto& [reason, name] : names) EXPECT_EQ(codec::debug_text(reason), name);
}

TEST(SoftwareTypeNames, ARecordsStateReadsAsAWordOrAsAnObjectOfTheWord) {
  // The object is deliberately left open after a comma; each case below adds its own `state` and
  // the closing brace.
  const std::string head =
      R"({"package":"A.B","for_this_user":true,"name":"A","from":null,"to":"2","attempts":0,"at":"x","last":null,)";
  EXPECT_EQ(must_read<software::Record>(head + R"("state":"gave_up"})").state, software::UpdateState::GaveUp);
  // The object form holds the word as its single key with null as the value, and must give the
  // same state as the plain word.
  EXPECT_EQ(must_read<software::Record>(head + R"("state":{"gave_up":null}})").state,
            software::UpdateState::GaveUp);
  // An unknown key after the state is skipped, whatever its value holds.
  EXPECT_EQ(must_read<software::Record>(head + R"("state":"refused","other":[1]})").state,
            software::UpdateState::Refused);
}

}  // namespace software_type_names_test
}  // namespace app_lib::records_test
