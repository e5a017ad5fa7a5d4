#pragma once

#include <string>

#include "base/records/protection_pipe.h"

namespace app_lib::protection_service {

// The request digest: the SHA-256 of the request line, newline included, as 64
// lower-case hex digits. Both ends encode a request to the same bytes, so the
// service finds the digest of what it received again.
std::string request_digest(const Request& request);

}  // namespace app_lib::protection_service
