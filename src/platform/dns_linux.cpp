/*
 * Both look-ups make the same blocking IPv4 query and turn the resolver's result code into a
 * status number; the addresses found are freed unread.
 */
#include <netdb.h>
#include <sys/socket.h>

#include "platform/dns.h"

namespace app_lib::platform::dns {

namespace {

std::int32_t status_of(int code) {
  switch (code) {
    case 0:
      return kFound;
    // The guarded codes are not defined by every C library.
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return kRecordDoesNotExist;
    case EAI_AGAIN:
      return kTimedOut;
    case EAI_MEMORY:
      return kOutOfMemory;
    default:
      return kServerFailure;
  }
}

std::int32_t lookup_ipv4(const std::string& name) {
  // `c_str()` would end at an embedded NUL, and a shorter name than the one given would be looked
  // up.
  if (name.empty() || name.find('\0') != std::string::npos) return kInvalidName;
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  return status_of(code);
}

}  // namespace

std::int32_t normal_lookup(const std::string& name) {
  return lookup_ipv4(name);
}

std::int32_t cache_lookup(const std::string& name) {
  return lookup_ipv4(name);
}

}  // namespace app_lib::platform::dns
