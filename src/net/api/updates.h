// The latest release of the detection model or of the signature set, asked of
// the server with the version the program has now.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/records/api_replies.h"
#include "net/api/client.h"

namespace app_lib::api::updates {

enum class Kind { Model, Signatures };

// A `ModelUpdate` for Kind::Model, a `SignatureUpdate` for Kind::Signatures.
using Latest = std::variant<ModelUpdate, SignatureUpdate>;

// The path asked: "/api/v1/desktop/models/latest?current=" (or
// ".../signatures/latest?current=") and the version, percent-encoded.
std::string latest_path(Kind kind, std::string_view current_version);

// The latest release; none when the server answers 304 (nothing newer).
// Errors: "Network error: {}", "Parse error: {}", and "Model update check
// failed ({status}): {body}" or "Signature update check failed ({status}): {body}".
std::expected<std::optional<Latest>, std::string> latest(const ApiClient& client, Kind kind,
                                                         std::string_view current_version);

}  // namespace app_lib::api::updates
