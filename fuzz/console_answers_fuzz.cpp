// Feeds arbitrary bytes, as the company console's answers and as the fleet
// lists kept in settings, to their readers. Every reading ends with a record
// or an error, never a crash; a record that reads writes a text that reads
// back as the same record.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/records/api_replies.h"
#include "base/records/console.h"
#include "base/records/console_answers.h"
#include "base/records/lenient_list.h"
#include "base/records/quick_fix.h"

namespace {

using namespace app_lib;

template <class T>
void round_trip(std::string_view text) {
  auto read = codec::from_text<T>(text);
  if (!read) return;
  auto again = codec::from_text<T>(codec::to_text(*read));
  if (!again || !(*again == *read)) std::abort();
}

template <class T>
void list_reads(std::string_view text) {
  auto list = codec::read_lenient_list<T>(text);
  if (!list) return;
  for (const auto& bad : list->bad) {
    if (codec::from_text<T>(bad.text)) std::abort();  // a bad element never reads alone
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<api::Envelope<fleet::Enrollment>>(text);
  round_trip<api::Envelope<std::optional<fleet::Assignment>>>(text);
  round_trip<api::Envelope<fleet::Waiting>>(text);
  round_trip<api::Envelope<fleet::ReportAck>>(text);
  round_trip<api::ErrorBody>(text);
  round_trip<fleet::CompanyDecision>(text);
  list_reads<std::string>(text);
  list_reads<fleet::ConsoleChange>(text);
  list_reads<fleet::ActionResult>(text);
  list_reads<fleet::ProgramReport>(text);
  list_reads<fleet::ConsoleAction>(text);
  list_reads<fleet::QuickFixRun>(text);
  return 0;
}
