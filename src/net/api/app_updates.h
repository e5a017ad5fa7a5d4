// The app-update endpoints of the maker's API: the address that asks for an
// update, the offer the service reads from its answer, and the download of an
// installer in pieces.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/records/record.h"
#include "net/api/client.h"

namespace app_lib::api::app_updates {

// "/api/v1/desktop/update/{target}/{arch}/{version}?bundle_type={bundle}".
// The version must be a version text (digits, dots, one optional pre-release
// part) and is percent-encoded; the error says why it is refused.
std::expected<std::string, std::string> update_path(std::string_view target, std::string_view arch,
                                                    std::string_view version, std::string_view bundle);

// The update server's offer as the service reads it: three required texts.
struct Offer {
  std::string version;
  std::string url;        // where the installer is downloaded from
  std::string signature;  // the installer's signature, checked by the install
  bool operator==(const Offer&) const = default;
};

struct DownloadLimits {
  // Longest wait for the answer to begin.
  std::chrono::seconds answer{60};
  // Longest pause between two pieces of the body.
  std::chrono::seconds piece_gap{60};
  // The whole download.
  std::chrono::seconds whole{3600};
  // The most bytes an installer may have.
  std::uint64_t max_bytes = 256ull << 20;
};

struct DownloadFailure {
  enum class Kind {
    TimedOut,    // the whole download took longer than its limit
    NoAnswer,    // no answer (connection, TLS, or no status within the limit)
    Status,      // an answer that was not 2xx
    TooLarge,    // more bytes than the limit, said or sent
    Stalled,     // the body stopped, or paused longer than the gap
    ReadError,   // the body could not be read
  };
  Kind kind = Kind::NoAnswer;
  int status = 0;           // Status: the answer's status
  std::uint64_t bytes = 0;  // TooLarge: the size said or reached; Stalled: bytes received
  std::string detail;       // the underlying error, in words
};

// Called for each piece received: its length, and the total length the
// answer gave (none when it gave none).
using OnPiece = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;

// Fetches `url` with the client's settings, piece by piece.
std::expected<std::string, DownloadFailure> download(const ApiClient& client, const std::string& url,
                                                     const DownloadLimits& limits, const OnPiece& on_piece);

}  // namespace app_lib::api::app_updates

template <>
struct app_lib::codec::RecordInfo<app_lib::api::app_updates::Offer> {
  using T = app_lib::api::app_updates::Offer;
  static constexpr std::string_view name = "Offer";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("url", &T::url), field("signature", &T::signature)};
};
