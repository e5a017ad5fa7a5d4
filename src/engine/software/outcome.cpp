/*
 * Turns a Reason into what the person sees: one table gives the sentence and the retry flag, and
 * outcome_from_reason packs both into a failed outcome. reason_of_refusal goes the other way, from
 * a sentence back to its reason, so the table's wording doubles as a matching key. some_or_none
 * stands apart and writes optional texts for detail messages.
 */
#include "engine/software/outcome.h"

#include <array>

#include <fmt/format.h>

namespace app_lib::software {

using engine::software::Failed;
using engine::software::Outcome;
using engine::software::Reason;

namespace {

struct ReasonRow {
  bool retry;
  std::string_view sentence;
};

// The value of a Reason is the index here, so the rows must keep the enum's order: a row added,
// dropped or moved without the same change to the enum gives later reasons another reason's text.
// The last row is also the fallback of row_of.
constexpr std::array<ReasonRow, 23> kReasonRows{{
    {false,
     "Corvantis can't update this app yet. Update it from the app itself or from its publisher's website."},
    {false, "That isn't an app this computer lists."},
    {false, "This app is no longer installed."},
    {false, "That version is no longer offered. Check for updates again."},
    {true, "The package manager didn't answer, so nothing was updated."},
    {true, "The download didn't finish."},
    {false,
     "This app's publisher asks you to accept its terms first. Update it from the app itself or from its "
     "publisher's website."},
    {false,
     "There's no installer for this app as it is installed on this computer. Update it from the app itself "
     "or "
     "from its publisher's website."},
    {false, "The download wasn't the app or version asked for, so nothing was run."},
    {false,
     "This app's installer can't run on its own. Update it from the app itself or from its publisher's "
     "website."},
    {false,
     "This app's installer needs an administrator. Update it from the app itself or from its publisher's "
     "website."},
    {false,
     "This update removes the old version first, so Corvantis leaves it to you. Update it from the app "
     "itself or "
     "from its publisher's website."},
    {false, "The downloaded installer isn't the one its publisher listed, so it was not run."},
    {false, "The downloaded installer has no valid signature, so it was not run."},
    {false, "The downloaded installer isn't signed by this app's publisher, so it was not run."},
    {true, "The installer stopped with an error."},
    {true, "The app was in use while it was being updated."},
    {true, "This computer needs to restart before this app can be updated. Restart the computer, then try again."},
    {true, "The update didn't finish in time."},
    {true, "The installer finished, but the old version is still installed."},
    {true, "Another app is being updated. Try again in a minute."},
    {true,
     "Apps installed for everyone are updated by Corvantis's service, which isn't running. Restart the "
     "computer, then try again."},
    {true, "Something went wrong."},
}};

// Clamps instead of failing: a value of 23 or more reads row 22, the general sentence that allows
// a retry.
const ReasonRow& row_of(Reason reason) {
  const auto index = static_cast<std::size_t>(reason);
  return kReasonRows[index < kReasonRows.size() ? index : kReasonRows.size() - 1];
}

}  // namespace

std::string_view reason_sentence(Reason reason) {
  return row_of(reason).sentence;
}

bool reason_retries(Reason reason) {
  return row_of(reason).retry;
}

Outcome outcome_from_reason(Reason reason, std::optional<std::string> detail) {
  Failed failed;
  failed.reason = reason;
  failed.message = std::string(reason_sentence(reason));
  failed.detail = std::move(detail);
  failed.retry = reason_retries(reason);
  return Outcome(std::move(failed));
}

// Compares whole sentences byte for byte, so a refusal that differs in one letter or carries a
// detail falls through to NoService.
Reason reason_of_refusal(std::string_view text) {
  for (const Reason r : {Reason::BadRequest, Reason::NotReviewed, Reason::Busy}) {
    if (text == reason_sentence(r)) return r;
  }
  return Reason::NoService;
}

// Quotes and backslashes get a backslash in front, so a"b becomes Some("a\"b"). An absent text
// stays distinct from the text None, which gives Some("None").
std::string some_or_none(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string quoted;
  for (const char c : *text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("Some(\"{}\")", quoted);
}

}  // namespace app_lib::software
