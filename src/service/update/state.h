// The update service's own files beside its executable, as the service and
// the runner use them: the choice of the app kept in "update-service.json",
// and the record of the install under way in "update-outcome.json". Reading
// and writing the records themselves is files.h's (whole files, written
// through "NAME.json.new" and a rename, read up to a bounded size).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/records/update_files.h"
#include "service/update/files.h"

namespace app_lib::update_service {

namespace by_itself {

using update_service::read_state;
using update_service::write_state;

// Keeps the app's choice to update by itself in the state file at `path`. An
// unreadable file is left as it is (the task that updates by itself replaces
// it); a missing one starts from a record with every field null; a file that
// already holds the choice is not touched. A failed write is logged as "what
// is wanted of updates could not be kept: {error}".
void remember_choice(const std::filesystem::path& path, bool wanted);

}  // namespace by_itself

// The record of an install that begins now: "at" is now, "how" is null.
UpdateOutcome new_outcome(std::string_view version, std::string_view from, bool by_itself);

// Writes folder/"update-outcome.json". Never fails its caller: a failure is
// logged as "what became of {version} could not be kept: {error}".
void write_outcome(const UpdateOutcome& record, const std::filesystem::path& folder);

// Deletes folder/"update-outcome.json"; failures are ignored.
void remove_outcome_in(const std::filesystem::path& folder);

}  // namespace app_lib::update_service
