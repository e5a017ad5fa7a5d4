// How one try to update an app ended: the fixed sentence and retry flag of
// each reason, failed outcomes made from a reason, the checks of a request's
// and the reason behind a refusal of the service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/records/software_job.h"

namespace app_lib::software {

// The person's sentence of a reason.
std::string_view reason_sentence(engine::software::Reason reason);
// Whether trying again later can help.
bool reason_retries(engine::software::Reason reason);

// A failed outcome: the reason's sentence and retry flag, with the detail.
engine::software::Outcome outcome_from_reason(engine::software::Reason reason,
                                              std::optional<std::string> detail = std::nullopt);

// The reason a refusal of the service's `software_update` stands for: its
// three own refusals by their sentences, anything else `no_service`.
engine::software::Reason reason_of_refusal(std::string_view text);

// The debugging form of an optional text: None, or Some("text").
std::string some_or_none(const std::optional<std::string>& text);

}  // namespace app_lib::software
