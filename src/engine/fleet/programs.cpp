#include "engine/fleet/programs.h"

// Bodies follow in the next change.

namespace app_lib::fleet {

std::optional<SentMark> read_sent_mark(std::string_view) { return std::nullopt; }
std::string sent_mark_text(const SentMark&) { return {}; }
bool sent_mark_fresh(std::string_view, std::string_view, DateTime) { return false; }
bool keep_programs(db::Database&, const std::string&, std::span<const ProgramReport>) { return false; }
void programs_sharing(db::Database&, const std::string&, bool) {}
std::vector<std::string> programs_by(db::Database&) { return {}; }
std::vector<std::vector<ProgramReport>> shared_program_lists(db::Database&, std::span<const std::string>,
                                                             std::span<const std::string>) {
  return {};
}
std::vector<ProgramReport> merge_program_lists(std::span<const std::vector<ProgramReport>>) { return {}; }
std::vector<ProgramReport> program_rows(std::span<const software::InstalledProgram>,
                                        const std::optional<software::SoftwareCheck>&, DateTime) {
  return {};
}
ProgramsSection programs_section(db::Database&, DateTime) { return {}; }
std::optional<ReportCheck> software_updates_check(db::Database&) { return std::nullopt; }

}  // namespace app_lib::fleet
