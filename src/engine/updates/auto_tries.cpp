/*
 * Decides from a stored text whether a version may be tried again, and makes the text that records
 * one more try. Neither function stores anything: the caller keeps the returned text and passes it
 * back next time.
 */
#include "engine/updates/auto_tries.h"

#include <cstdint>

#include "base/records/codec_base.h"
#include "base/records/update_files.h"

namespace app_lib::updates {

namespace {

std::optional<update_service::AutoTries> read_tries(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto read = codec::from_text<update_service::AutoTries>(*text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

MayTry may_try(const std::optional<std::string>& tries_text, std::string_view version, const DateTime& now) {
  const auto tries = read_tries(tries_text);
  if (!tries || tries->version != version) return MayTry::Allowed;
  // Checked before the time, so an unreadable time cannot reopen a version that was given up.
  if (tries->tries >= kMostTries) return MayTry::GivenUp;
  const auto at = DateTime::parse_rfc3339(tries->at);
  if (!at) return MayTry::Allowed;
  // Five hours is 18000 seconds, below 21600, so too soon; exactly six hours is allowed.
  return now.seconds - at->seconds < kTriesApart.count() ? MayTry::TriedLately : MayTry::Allowed;
}

std::string save_install_state(const std::optional<std::string>& tries_text, std::string_view version,
                               const DateTime& now) {
  update_service::AutoTries next{std::string(version), 1, now.to_rfc3339_offset()};
  // The count stops at its maximum, since wrapping to 0 would allow tries again.
  if (const auto tries = read_tries(tries_text); tries && tries->version == version)
    next.tries = tries->tries == UINT32_MAX ? tries->tries : tries->tries + 1;
  return codec::to_text(next);
}

}  // namespace app_lib::updates
