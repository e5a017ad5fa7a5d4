// The company console's two cut-off actions as the fleet client runs them:
// "cutoff" with its details, and "release". Each answers the outcome text the
// console is sent back (a success or a refusal, both sentences).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/cutoff/engine.h"

namespace app_lib::network_cutoff {

inline constexpr std::string_view kNoServiceHere =
    "Not done: only Corvantis's background service can cut this computer off the network, and it is not "
    "running "
    "here.";
inline constexpr std::string_view kNoReleaseCode = "Not cut off: the console sent no release code with it.";

// The console's cut-off action with this id; `engine` is none outside the
// protection service.
std::expected<std::string, std::string> console_cut_off(CutoffEngine* engine, std::string_view action_id,
                                                        const std::optional<Details>& details, DateTime now);

// The console's release action.
std::expected<std::string, std::string> console_release(CutoffEngine* engine, DateTime now);

// What one company-report pass learnt, as the cut-off's step after the pass
// reads it. Only an event of the pass itself counts as the company gone: the
// console answered that it no longer knows this computer and the enrolment
// was removed, or the computer left its company. A token or a setting that
// could not be read (a locked database, a token that does not open) is no
// such event, so it never gives the network back.
struct ReportPass {
  bool acknowledged = false;             // the console took this pass's report
  bool enrolment_cleared = false;        // this pass saw the enrolment removed
  std::optional<Released> release_sent;  // the release record the report carried
};

inline constexpr std::string_view kCompanyGone =
    "network cut-off: the company's console no longer knows this computer; giving its network back";

// The cut-off's share of the step after a report pass: an acknowledged report
// that carried the release record forgets it (when the file still holds that
// record); while cut off, the network is given back with how "left" only when
// the pass saw the enrolment cleared, and while still enrolled a pass the
// console did not acknowledge has the next minute check look the console's
// addresses up again. The release's answer when it ran.
std::optional<std::expected<std::string, std::string>> after_report_pass(CutoffEngine& engine,
                                                                         const ReportPass& pass,
                                                                         DateTime now);

}  // namespace app_lib::network_cutoff
