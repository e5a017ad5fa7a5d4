// The two messages of the update service's pipe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "records/record.h"

namespace app_lib::update_pipe {

// Written by the desktop process: the installer that follows on the connection.
struct Request {
  std::string version;
  std::string signature;
  std::uint64_t size = 0;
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

}  // namespace app_lib::update_pipe

template <>
struct app_lib::codec::RecordInfo<app_lib::update_pipe::Request> {
  using T = app_lib::update_pipe::Request;
  static constexpr std::string_view name = "Request";
  static constexpr auto fields = std::tuple{field("version", &T::version), field("signature", &T::signature),
                                            field("size", &T::size), field("in_the_tray", &T::in_the_tray)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::update_pipe::Reply> {
  using T = app_lib::update_pipe::Reply;
  static constexpr std::string_view name = "Reply";
  static constexpr auto fields = std::tuple{field("accepted", &T::accepted), field("busy", &T::busy),
                                            field("reason", &T::reason, kOmitEmpty)};
};
