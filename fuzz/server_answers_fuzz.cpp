// Feeds arbitrary bytes to the readers of what the maker's server and the
// update service answer: the reply envelopes and records, and the update
// pipe's framed reply. Each read ends with a record or a clear error.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/records/api_replies.h"
#include "base/records/cloud.h"
#include "base/records/update_pipe.h"

namespace {
// A pipe connection that reads from the fuzz input and drops what is written.
class BytesConnection : public app_lib::update_pipe::Connection {
 public:
  explicit BytesConnection(std::string_view bytes) : bytes_(bytes) {}
  std::expected<void, app_lib::IoError> write_all(std::span<const std::uint8_t>) override { return {}; }
  std::expected<void, app_lib::IoError> read_exact(std::span<std::uint8_t> out) override {
    if (out.size() > bytes_.size()) return std::unexpected(app_lib::IoError::other("the connection ended"));
    std::memcpy(out.data(), bytes_.data(), out.size());
    bytes_.remove_prefix(out.size());
    return {};
  }

 private:
  std::string_view bytes_;
};

template <class T>
void read_as(std::string_view text) {
  auto r = app_lib::codec::from_text<T>(text);
  if (!r && r.error().message.empty()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_as<app_lib::api::Envelope<app_lib::api::AuthResponse>>(text);
  read_as<app_lib::api::Envelope<std::vector<app_lib::api::ThreatLookupResult>>>(text);
  read_as<app_lib::api::HealthResponse>(text);
  read_as<app_lib::api::ErrorBody>(text);
  read_as<app_lib::api::ModelUpdate>(text);
  read_as<app_lib::api::IdReply>(text);
  read_as<app_lib::api::ProfileReply>(text);
  read_as<app_lib::breach_watch::Reply>(text);

  BytesConnection connection(text);
  auto frame = app_lib::update_pipe::read_frame(connection, app_lib::update_pipe::kReplyLimit);
  if (frame) {
    if (frame->empty() || frame->size() > app_lib::update_pipe::kReplyLimit) std::abort();
    read_as<app_lib::update_pipe::Reply>(std::string_view(reinterpret_cast<const char*>(frame->data()), frame->size()));
  }
  return 0;
}
