/*
 * Chooses the sentence for a failed call and writes the matching log line. The `failure_text`
 * overloads turn their error into text and meet in `failure`, which logs a warning with a
 * reference. `server_error_text` logs at information level and adds no reference.
 * `request_error_text` decides between these two routes from the kind of error.
 */
#include "net/api/plain.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <sodium.h>

#include "net/api/log.h"

namespace app_lib::api {

bool error_is_certificate(const HttpError& error) {
  for (const auto& source : error.sources()) {
    if (source.certificate_invalid) return true;
  }
  return false;
}

std::string error_chain_text(const HttpError& error) {
  std::string out = error.display();
  for (const auto& source : error.sources()) {
    // Compares with the chain built so far: "send failed: refused" over "refused" stays as it is,
    // while "send failed" becomes "send failed: refused". An empty source text is skipped too,
    // since every string ends with it.
    if (!out.ends_with(source.text)) {
      out += ": ";
      out += source.text;
    }
  }
  return out;
}

namespace plain {

namespace {

std::string failure(std::string_view user_text, std::string_view what, const std::string& error) {
  // Drawn once and used twice, so the reference in the sentence finds its own warning in the log.
  std::string ref = reference();
  logger(kPlainTarget)->warn("{} {}: {}", ref, what, error);
  return fmt::format("{} Reference {}.", user_text, ref);
}

}  // namespace

std::string reference() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libsodium must be set up before its random bytes are used. `sodium_init` returns 1 when it
    // was already set up, so only a negative result is a failure.
    if (sodium_init() < 0) std::abort();
  });
  // The first three bytes of a random version-4 UUID are wholly random, so
  // three random bytes are the same reference.
  std::array<std::uint8_t, 3> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // Two padded digits per byte keep the length at six: 0A, FF and 03 give "0AFF03".
  return fmt::format("{:02X}{:02X}{:02X}", bytes[0], bytes[1], bytes[2]);
}

std::string failure_text(std::string_view user_text, std::string_view what, Status error) {
  return failure(user_text, what, error.display());
}

std::string failure_text(std::string_view user_text, std::string_view what, const HttpError& error) {
  return failure(user_text, what, error_chain_text(error));
}

std::string failure_text(std::string_view user_text, std::string_view what, std::string_view error) {
  return failure(user_text, what, std::string(error));
}

std::string failure_text(std::string_view user_text, std::string_view what, const std::string& error) {
  return failure(user_text, what, error);
}

// Without this overload a string literal would convert equally well to `std::string_view` and
// `std::string`, and the call would be ambiguous.
std::string failure_text(std::string_view user_text, std::string_view what, const char* error) {
  return failure(user_text, what, std::string(error));
}

std::string server_error_text(const PlainFailure& failure, std::string_view what) {
  if (const auto* answered = std::get_if<Answered>(&failure)) {
    logger(kPlainTarget)->info("{} answered {}", what, answered->status.display());
    return std::string(kServerText);
  }
  // `std::get` relies on the variant having just two alternatives; with a third one it could throw
  // here.
  logger(kPlainTarget)->info("{} was not reached: {}", what, std::get<NotReached>(failure).chain);
  return std::string(kCouldNotReachText);
}

std::string request_error_text(std::string_view what, const HttpError& error) {
  const bool certificate = error_is_certificate(error);
  if (!error.is_decode() && !certificate) return server_error_text(NotReached{error_chain_text(error)}, what);
  return failure_text(certificate ? kCertificateText : kCouldNotReachText, what, error_chain_text(error));
}

}  // namespace plain

}  // namespace app_lib::api
