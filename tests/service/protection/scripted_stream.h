// A served stream for tests: reads hand out scripted pieces (the end of the
// pieces is the end of the stream, an error piece fails the read), writes are
// recorded, and the caller is what the test says.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "base/records/protection_pipe.h"
#include "platform/service/local_pipe.h"

namespace app_lib::protection_service::testing {

namespace local_pipe = platform::local_pipe;

class ScriptedStream : public local_pipe::ServedStream {
 public:
  struct Piece {
    std::string bytes;
    std::optional<IoError> error;
  };
  explicit ScriptedStream(std::deque<Piece> pieces, std::optional<IoError> write_error = std::nullopt)
      : pieces_(std::move(pieces)), write_error_(std::move(write_error)) {}

  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    if (write_error_) return std::unexpected(*write_error_);
    written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buffer) override {
    ++reads;
    if (pieces_.empty()) return 0;
    Piece& piece = pieces_.front();
    if (piece.error) return std::unexpected(*piece.error);
    const std::size_t n = std::min(buffer.size(), piece.bytes.size() - taken_);
    std::copy_n(piece.bytes.begin() + static_cast<std::ptrdiff_t>(taken_), n, buffer.begin());
    taken_ += n;
    if (taken_ == piece.bytes.size()) {
      pieces_.pop_front();
      taken_ = 0;
    }
    return n;
  }
  std::expected<void, IoError> read_exact(std::span<std::uint8_t>) override {
    return std::unexpected(IoError::other("not used"));
  }
  void finish_writing() override {}
  void set_time_limit(std::chrono::milliseconds) override {}
  std::expected<local_pipe::ClientProcess, std::string> client() override { return caller; }
  std::optional<std::uint32_t> peer_uid() override {
    if (caller) return caller->uid;
    return std::nullopt;
  }

  std::string written;
  int reads = 0;
  std::expected<local_pipe::ClientProcess, std::string> caller;

 private:
  std::deque<Piece> pieces_;
  std::size_t taken_ = 0;  // of the first piece
  std::optional<IoError> write_error_;
};

}  // namespace app_lib::protection_service::testing

namespace app_lib::protection_service {
// Replies show in test failures by their debug form.
inline void PrintTo(const Reply& reply, std::ostream* out) {
  *out << reply_debug(reply);
}
}  // namespace app_lib::protection_service
