#include "net/api/app_updates.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "base/version.h"
#include "base/shared.h"
#include "net/api/plain.h"

namespace app_lib::api::app_updates {

std::expected<std::string, std::string> update_path(std::string_view target, std::string_view arch,
                                                    std::string_view version, std::string_view bundle) {
  // The version is this program's own, but it still goes into an address: only
  // a version text is placed there, and escaped like every other part.
  if (!is_version_text(version))
    return std::unexpected(fmt::format("\"{}\" is not a version text", text::first_chars(version, 64)));
  return fmt::format("/api/v1/desktop/update/{}/{}/{}?bundle_type={}", query_value(target), query_value(arch),
                     query_value(version), query_value(bundle));
}

std::expected<std::string, DownloadFailure> download(const ApiClient& client, const std::string& url,
                                                     const DownloadLimits& limits, const OnPiece& on_piece) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  std::string body;
  std::optional<std::uint64_t> said_total;
  bool too_large = false;
  // Why the download stopped itself, when it did.
  enum class Stop { None, NoAnswer, Stalled } stop = Stop::None;
  std::optional<Clock::time_point> last_piece;

  auto request = Request::get(url);
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limits.whole);
  request.max_body_bytes = limits.max_bytes > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(limits.max_bytes);
  request.on_piece = [&](std::string_view piece, std::optional<std::uint64_t> total) {
    said_total = total;
    if ((total && *total > limits.max_bytes) || body.size() + piece.size() > limits.max_bytes) {
      too_large = true;
      return false;
    }
    body.append(piece);
    last_piece = Clock::now();
    if (on_piece) on_piece(piece.size(), total);
    return true;
  };
  request.keep_going = [&](bool answered) {
    const auto now = Clock::now();
    if (!answered) {
      if (now - started <= limits.answer) return true;
      stop = Stop::NoAnswer;
      return false;
    }
    if (!last_piece) last_piece = now;  // the answer came: the gap counts from here
    if (now - *last_piece <= limits.piece_gap) return true;
    stop = Stop::Stalled;
    return false;
  };

  auto response = client.send(request);
  const bool whole_time_passed = Clock::now() - started >= limits.whole;
  if (!response) {
    if (stop == Stop::NoAnswer)
      return std::unexpected(DownloadFailure{DownloadFailure::Kind::NoAnswer, 0, 0,
                                             fmt::format("no answer within {} seconds", limits.answer.count())});
    if (response.error().is_timeout() && whole_time_passed)
      return std::unexpected(DownloadFailure{DownloadFailure::Kind::TimedOut, 0, 0, error_chain_text(response.error())});
    return std::unexpected(DownloadFailure{DownloadFailure::Kind::NoAnswer, 0, 0, error_chain_text(response.error())});
  }
  const Status status = response->status;
  if (!status.is_success())
    return std::unexpected(DownloadFailure{DownloadFailure::Kind::Status, status.code, 0, status.display()});
  if (too_large || response->body_too_large) {
    if (!said_total) {
      // Refused from its announced length, before any piece came.
      if (auto length = response->header("Content-Length")) {
        std::uint64_t n = 0;
        const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), n);
        if (error == std::errc() && end == length->data() + length->size()) said_total = n;
      }
    }
    const std::uint64_t bytes = said_total && *said_total > limits.max_bytes ? *said_total : body.size();
    return std::unexpected(DownloadFailure{DownloadFailure::Kind::TooLarge, status.code, bytes,
                                           fmt::format("more than {} bytes", limits.max_bytes)});
  }
  if (response->body_error) {
    const std::string detail = error_chain_text(*response->body_error);
    if (response->body_error->is_timeout() && whole_time_passed)
      return std::unexpected(DownloadFailure{DownloadFailure::Kind::TimedOut, status.code, body.size(), detail});
    if (stop == Stop::Stalled || response->body_error->is_timeout())
      return std::unexpected(DownloadFailure{DownloadFailure::Kind::Stalled, status.code, body.size(),
                                             fmt::format("nothing came for {} seconds", limits.piece_gap.count())});
    // An answer cut off before the length it gave is a download that stopped.
    if (said_total && body.size() < *said_total)
      return std::unexpected(DownloadFailure{DownloadFailure::Kind::Stalled, status.code, body.size(), detail});
    return std::unexpected(DownloadFailure{DownloadFailure::Kind::ReadError, status.code, body.size(), detail});
  }
  return body;
}

}  // namespace app_lib::api::app_updates
