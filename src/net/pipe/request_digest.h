#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/records/protection_pipe.h"

namespace app_lib::protection_service {

// The request digest: the SHA-256 of the request line, newline included, as 64
// lower-case hex digits. Both ends encode a request to the same bytes, so the
// service finds the digest of what it received again.
std::string request_digest(const Request& request);

// The kinds of change an administrator approves, each with its own action and
// message in the approval policy (packaging/polkit): the approving copy is
// started as `--protection-approve=KIND DIGEST`, so the administrator is told
// which change they approve.
inline constexpr std::array<std::string_view, 12> kApprovalKinds = {
    "protection", "web-protection", "exclusions",     "usb",     "uninstall-password", "backups",
    "leftovers",  "watchers",       "network-cutoff", "company", "memory-test",        "firewall"};

// The kind of change a request makes, one of kApprovalKinds ("protection" for
// a protection module and for any request the others do not name).
std::string_view approval_kind(const Request& request);

// What the approving copy sends for a request digest approved as `kind`: the
// SHA-256 of "KIND DIGEST". The service finds the same only for a request of
// that kind, so an approval asked under another kind's message lets nothing
// through.
std::string approval_digest(std::string_view kind, std::string_view digest);
// The same for the request itself, with its own kind.
std::string approval_digest(const Request& request);

}  // namespace app_lib::protection_service
