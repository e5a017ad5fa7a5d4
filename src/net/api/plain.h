// The sentences a failed call to the maker's API ends in, and the rules that
// choose them. The person sees one of three fixed texts; a certificate problem
// or an unexpected answer adds " Reference " and six characters that also
// begin the warning in the log, where the error chain, the status and what was
// being reached are written.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "net/api/http.h"

namespace app_lib::api {

// "could-not-reach", "certificate" and "server" texts.
inline constexpr std::string_view kCouldNotReachText =
    "Could not reach Corvantis. Check your internet connection and try again.";
inline constexpr std::string_view kCertificateText =
    "Could not reach Corvantis securely: this computer does not trust the certificate on the connection. If "
    "your "
    "antivirus or your network inspects secure connections, let Corvantis through, or try another network.";
inline constexpr std::string_view kServerText =
    "Corvantis's server did not answer as expected. Try again in a few minutes.";

// Whether the error, or an error under it, is the TLS layer's verdict that the
// server's certificate is not valid.
bool error_is_certificate(const HttpError& error);

// The error's display text followed by each error under it (": " and its
// text), leaving out a text that the chain so far already ends with.
std::string error_chain_text(const HttpError& error);

namespace plain {

// What happened to a call that produced no usable answer.
struct Answered {
  Status status;
};
struct NotReached {
  std::string chain;  // an error chain text
};
using PlainFailure = std::variant<Answered, NotReached>;

// Six characters of "0"-"9" and "A"-"F", random for every call.
std::string reference();

// `user_text` + " Reference " + a new reference + "."; the warning
// "{reference} {what}: {error}" goes to the log under app_lib::api::plain.
std::string failure_text(std::string_view user_text, std::string_view what, Status error);
std::string failure_text(std::string_view user_text, std::string_view what, const HttpError& error);
std::string failure_text(std::string_view user_text, std::string_view what, std::string_view error);
std::string failure_text(std::string_view user_text, std::string_view what, const std::string& error);
std::string failure_text(std::string_view user_text, std::string_view what, const char* error);

// The server text for an answer, the could-not-reach text for no answer; no
// reference. Logs at information level "{what} answered {status}" or "{what}
// was not reached: {chain}".
std::string server_error_text(const PlainFailure& failure, std::string_view what);

// The text for a request that produced no answer, or whose body could not be
// read as the JSON the call expects: the could-not-reach text without a
// reference, except for a certificate rejection (the certificate text) and a
// decoding error (the could-not-reach text), which carry one.
std::string request_error_text(std::string_view what, const HttpError& error);

}  // namespace plain

}  // namespace app_lib::api
