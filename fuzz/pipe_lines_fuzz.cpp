// Feeds arbitrary bytes to the readers of the protection pipe's lines: the
// service's reading of a request line and the client's reading of a reply
// line. Each read ends with a message or a clear error, and a message that
// reads is written back to a line that reads as the same message (so both
// ends compute the same request digest).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/records/protection_pipe.h"

#include "net/pipe/request_digest.h"

namespace ps = app_lib::protection_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto request = ps::decode_request_line(bytes, ps::kRequestLimit)) {
    const std::string line = ps::encode_request_line(*request);
    auto again = ps::decode_request_line(line, 4 * ps::kRequestLimit);
    if (!again || !(*again == *request)) std::abort();
    if (ps::request_digest(*again) != ps::request_digest(*request)) std::abort();
  } else if (request.error().empty()) {
    std::abort();
  }
  if (auto reply = ps::decode_reply_line(bytes, ps::kReplyLimit)) {
    auto again = ps::decode_reply_line(ps::encode_reply_line(*reply), ps::kReplyLimit);
    if (!again || ps::encode_reply_line(*again) != ps::encode_reply_line(*reply)) std::abort();
  } else if (reply.error().empty()) {
    std::abort();
  }
  return 0;
}
