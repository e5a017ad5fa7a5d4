// The names of the service and of its two pipes, and the pipes' security
// descriptor, all made from the product's name.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service/local_pipe.h"

namespace app_lib::protection_service {

namespace pipe {

// The reason a service's pipe gives a caller past its account's share of the
// connections served at once; the caller may ask again once one of its own
// has ended.
inline constexpr std::string_view kTooManyFromAccount = "too many requests from this account at once";

// Granted: all access to the system account and to the Administrators, read
// and write (but not creating another instance) to interactive users.
inline constexpr std::string_view kPipeSddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";

struct PipeSettings {
  std::string protection_pipe;  // "\\.\pipe\{word}Protection"
  std::string update_pipe;      // "\\.\pipe\{word}Update"
  std::string service_name;     // "{word}Update", the service that serves both
  std::string sddl;             // kPipeSddl
  bool operator==(const PipeSettings&) const = default;
};

// The product's name with every space removed.
std::string product_word(std::string_view product_name);

// Builds the settings; opens nothing and cannot fail.
PipeSettings pipe_settings(std::string_view product_name);

// Opens the serving end of a pipe for reading and writing, for this computer's
// callers only. Here one listening end serves every caller, so there is only
// ever a first instance: a pipe that another server holds is refused, as a
// first instance is. Failure: "could not open " + the pipe name + ": " + the
// system's error.
std::expected<std::unique_ptr<platform::local_pipe::Server>, std::string> open_server_end(
    std::string_view pipe_name);

// How a client names the process that serves a pipe in its refusals: "Some(n)"
// when the system told it, "None" when it did not.
std::string server_text(const std::optional<std::uint32_t>& pid);

}  // namespace pipe

}  // namespace app_lib::protection_service
