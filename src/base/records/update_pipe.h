// The update service's pipe: its two messages, the frame each message travels
// in, and the desktop process's one exchange with the service. Also the web
// filter's verdict on a site it stopped, a small record that travels beside
// them. (The company's decision on web protection, kept in the settings, is
// `fleet::CompanyDecision` of cutoff.h.)
//
// Every message is one frame: its length n as an unsigned 32-bit little-endian
// number, then n bytes of compact JSON text. The request is followed on the
// same connection by the installer's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/records/network.h"
#include "base/records/record.h"
#include "base/records/results.h"

namespace app_lib::update_pipe {

// Written by the desktop process: the installer that follows on the connection.
struct Request {
  std::string version;
  std::string signature;
  std::uint64_t size = 0;  // installer bytes that follow the request
  bool in_the_tray = false;
  bool operator==(const Request&) const = default;
};

// Written by the update service.
struct Reply {
  bool accepted = false;
  bool busy = false;
  std::optional<std::string> reason;  // left out when absent
  bool operator==(const Reply&) const = default;
};

// A refusal the service sent without a reason (or with an empty one).
inline constexpr std::string_view kNoReasonGiven = "no reason given";
// The reason of a refusal as the person reads it.
inline std::string refusal_reason(const Reply& reply) {
  if (!reply.reason || reply.reason->empty()) return std::string(kNoReasonGiven);
  return *reply.reason;
}

}  // namespace app_lib::update_pipe

template <>
struct app_lib::codec::RecordInfo<app_lib::update_pipe::Request> {
  using T = app_lib::update_pipe::Request;
  static constexpr std::string_view name = "Request";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("signature", &T::signature), field("size", &T::size),
                 field("in_the_tray", &T::in_the_tray, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::update_pipe::Reply> {
  using T = app_lib::update_pipe::Reply;
  static constexpr std::string_view name = "Reply";
  static constexpr auto fields =
      std::tuple{field("accepted", &T::accepted), field("busy", &T::busy, kDefault),
                 field("reason", &T::reason, kOmitEmpty)};
};

namespace app_lib::update_pipe {

// The most a reply frame may announce.
inline constexpr std::uint32_t kReplyLimit = 16384;

// One end of a connection on the pipe. Closing is the owner's: dropping the
// object closes the connection.
class Connection {
 public:
  virtual ~Connection() = default;
  // Writes every byte, or fails with the pipe's error.
  virtual std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Fills the buffer exactly; a connection that ends first fails with the
  // pipe's error.
  virtual std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) = 0;
};

// The frame of a JSON text: its length and the text. A text too long for the
// length field gives the empty frame, four zero bytes.
inline std::vector<std::uint8_t> frame_of_text(std::string_view text) {
  std::vector<std::uint8_t> frame(4, 0);
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return frame;
  const auto n = static_cast<std::uint32_t>(text.size());
  for (int k = 0; k < 4; ++k) frame[k] = static_cast<std::uint8_t>(n >> (8 * k));
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

// The frame of a record written as compact JSON.
template <class T>
std::vector<std::uint8_t> write_frame(const T& record) {
  return frame_of_text(codec::to_text(record));
}

// The length a frame's four head bytes announce.
inline std::uint32_t frame_length(std::span<const std::uint8_t, 4> head) {
  std::uint32_t n = 0;
  for (std::size_t k = 0; k < 4; ++k) n |= static_cast<std::uint32_t>(head[k]) << (8 * k);
  return n;
}

// The error of a frame whose announced length is 0 or over the limit.
inline IoError bad_length(std::uint32_t n) {
  return IoError::other(fmt::format("a message of {} bytes", n));
}

// Reads one frame and answers its bytes: exactly four length bytes, then
// exactly that many bytes. A length of 0 or over `limit` fails before anything
// more is read.
inline std::expected<std::vector<std::uint8_t>, IoError> read_frame(Connection& connection,
                                                                    std::uint32_t limit) {
  std::array<std::uint8_t, 4> head{};
  if (auto read = connection.read_exact(head); !read) return std::unexpected(read.error());
  const std::uint32_t n = frame_length(head);
  if (n == 0 || n > limit) return std::unexpected(bad_length(n));
  std::vector<std::uint8_t> body(n);
  if (auto read = connection.read_exact(body); !read) return std::unexpected(read.error());
  return body;
}

// The desktop process's exchange with the update service on an open
// connection: the request frame, then the installer's bytes (only when the
// request went out), then the reply frame, read even after a failed write. A
// reply that reads is the answer, also after a failed write; otherwise "sending
// the update failed: " and the write's error, or "no answer: " and the read's
// or reader's error. The connection is closed on every path.
inline std::expected<Reply, std::string> exchange(std::unique_ptr<Connection> connection,
                                                  const Request& request,
                                                  std::span<const std::uint8_t> installer) {
  if (!connection) return std::unexpected(std::string("no answer: the pipe is not open"));
  std::optional<IoError> write_error;
  if (auto sent = connection->write_all(write_frame(request)); !sent) {
    write_error = sent.error();
  } else if (auto body = connection->write_all(installer); !body) {
    write_error = body.error();
  }
  auto frame = read_frame(*connection, kReplyLimit);
  connection.reset();
  std::string failure;
  if (frame) {
    std::string_view text(reinterpret_cast<const char*>(frame->data()), frame->size());
    auto reply = codec::from_text<Reply>(text);
    if (reply) return std::move(*reply);
    failure = reply.error().display();
  } else {
    failure = frame.error().display();
  }
  if (write_error) return std::unexpected("sending the update failed: " + write_error->display());
  return std::unexpected("no answer: " + failure);
}

}  // namespace app_lib::update_pipe

// ---- The web filter's verdict -------------------------------------------------

namespace app_lib::web_protection {

// The kind of brand a look-alike site imitates.
enum class Category { Bank, Payments, Government, Courier, Utility, Telecom, Shopping };

// The host is on the block list.
struct Listed {
  Listing listing;
  bool operator==(const Listed&) const = default;
};
// The host looks like a brand's own.
struct LookAlike {
  std::string brand;
  Category category = Category::Bank;
  LookalikeReason sign;
  bool operator==(const LookAlike&) const = default;
};
// The host is the filter's own test name.
struct TestName {
  bool operator==(const TestName&) const = default;
};

// Why the filter stopped a site, tagged by "kind".
struct Reason {
  std::variant<Listed, LookAlike, TestName> value;
  bool operator==(const Reason&) const = default;
};

struct Verdict {
  std::string host;
  Reason reason;
  bool operator==(const Verdict&) const = default;
};

}  // namespace app_lib::web_protection

namespace app_lib::codec {

template <>
struct EnumInfo<web_protection::Category> {
  using E = web_protection::Category;
  static constexpr std::string_view name = "Category";
  static constexpr std::array<std::pair<E, std::string_view>, 7> words{{{E::Bank, "bank"},
                                                                        {E::Payments, "payments"},
                                                                        {E::Government, "government"},
                                                                        {E::Courier, "courier"},
                                                                        {E::Utility, "utility"},
                                                                        {E::Telecom, "telecom"},
                                                                        {E::Shopping, "shopping"}}};
};

template <>
struct RecordInfo<web_protection::Listed> {
  using T = web_protection::Listed;
  static constexpr std::string_view name = "Listed";
  static constexpr auto fields = std::tuple{field("listing", &T::listing)};
};

template <>
struct RecordInfo<web_protection::LookAlike> {
  using T = web_protection::LookAlike;
  static constexpr std::string_view name = "LookAlike";
  static constexpr auto fields =
      std::tuple{field("brand", &T::brand), field("category", &T::category), field("sign", &T::sign)};
};

template <>
struct RecordInfo<web_protection::TestName> {
  static constexpr std::string_view name = "Test";
  static constexpr auto fields = std::tuple{};
};

template <>
struct TaggedInfo<web_protection::Reason> {
  static constexpr std::string_view name = "Reason";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 3> words{"listed", "look_alike", "test"};
};

template <>
struct RecordInfo<web_protection::Verdict> {
  using T = web_protection::Verdict;
  static constexpr std::string_view name = "Verdict";
  static constexpr auto fields = std::tuple{field("host", &T::host), field("reason", &T::reason)};
};

}  // namespace app_lib::codec
