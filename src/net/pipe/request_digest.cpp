#include "net/pipe/request_digest.h"

#include "base/digest.h"

namespace app_lib::protection_service {

std::string request_digest(const Request& request) {
  return digest::sha256_hex(encode_request_line(request));
}

}  // namespace app_lib::protection_service
