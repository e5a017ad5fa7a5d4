/*
 * Changes the stored choice by reading the whole record, setting one field and writing it back,
 * and makes, writes and deletes the record of an install. A failed write ends in the log, so
 * callers get no result to check.
 */
#include "service/update/state.h"

#include <string>
#include <variant>

#include "platform/service/service_log.h"

namespace app_lib::update_service {

namespace by_itself {

void remember_choice(const std::filesystem::path& path, bool wanted) {
  auto read = read_state(path);
  if (std::holds_alternative<Unreadable>(read)) return;
  UpdateServiceState state;
  // The record's other fields are carried over into the new file.
  if (auto* held = std::get_if<UpdateServiceState>(&read)) state = std::move(*held);
  // In a fresh record the field is null, which equals neither true nor false, so a first choice of
  // false is written too.
  if (state.wanted == wanted) return;
  state.wanted = wanted;
  if (auto written = write_state(path, state); !written)
    log_line("what is wanted of updates could not be kept: " + written.error());
}

}  // namespace by_itself

UpdateOutcome new_outcome(std::string_view version, std::string_view from, bool by_itself) {
  return UpdateOutcome{std::string(version), std::string(from), outcome_time(DateTime::now()), std::nullopt,
                       by_itself};
}

void write_outcome(const UpdateOutcome& record, const std::filesystem::path& folder) {
  if (auto written = write_outcome(folder / kOutcomeFileName, record); !written)
    log_line("what became of " + record.version + " could not be kept: " + written.error());
}

void remove_outcome_in(const std::filesystem::path& folder) {
  (void)remove_outcome(folder / kOutcomeFileName);
}

}  // namespace app_lib::update_service
