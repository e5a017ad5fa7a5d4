/*
 * Reduces a request to a digest and ties it to the kind of change being approved: the encoded line
 * is hashed first, then that digest is hashed again behind the kind's name.
 */
#include "net/pipe/request_digest.h"

#include "base/digest.h"

namespace app_lib::protection_service {

std::string request_digest(const Request& request) {
  return digest::sha256_hex(encode_request_line(request));
}

std::string_view approval_kind(const Request& request) {
  if (request.is<ops::WebProtection>() || request.is<ops::WebAllow>()) return "web-protection";
  if (request.is<ops::ReportedExclude>() || request.is<ops::ExcludeFolder>() || request.is<ops::ImportExclusions>())
    return "exclusions";
  if (request.is<ops::UsbTrust>()) return "usb";
  if (request.is<ops::UninstallLockSet>() || request.is<ops::UninstallLockRemove>() ||
      request.is<ops::UninstallLockReset>())
    return "uninstall-password";
  if (request.is<ops::BackupDelete>()) return "backups";
  if (request.is<ops::LeftoversRemove>() || request.is<ops::LeftoversUndo>()) return "leftovers";
  if (request.is<ops::WatchersRemove>()) return "watchers";
  if (request.is<ops::NetworkCutoffTrial>()) return "network-cutoff";
  if (request.is<ops::FleetEnroll>() || request.is<ops::FleetLeave>()) return "company";
  if (request.is<ops::MemoryTest>()) return "memory-test";
  if (request.is<ops::FirewallChange>()) return "firewall";
  // A request type without a branch above ends up here, so its approval is asked under the general
  // "protection" kind. Every string returned here must also stand in kApprovalKinds.
  return "protection";
}

std::string approval_digest(std::string_view kind, std::string_view digest) {
  std::string text(kind);
  // No kind contains a space, so the first one marks where the kind ends and two different pairs
  // cannot form the same text.
  text += ' ';
  text += digest;
  return digest::sha256_hex(text);
}

std::string approval_digest(const Request& request) {
  return approval_digest(approval_kind(request), request_digest(request));
}

}  // namespace app_lib::protection_service
