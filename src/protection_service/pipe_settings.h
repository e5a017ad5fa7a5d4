// The names of the service and of its two pipes, and the pipes' security
// descriptor, all made from the product's name; and the shared handle through
// which the command-line modes reach the protection pipe.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/local_pipe.h"

namespace app_lib::protection_service {

namespace pipe {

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

}  // namespace pipe

// The client's side of the protection pipe, shared by reference count by the
// link and the command-line modes. It carries the pipe's settings; the
// requests it sends are its subclasses' work.
class PipeTransport {
 public:
  explicit PipeTransport(pipe::PipeSettings settings) : settings_(std::move(settings)) {}
  virtual ~PipeTransport() = default;
  const pipe::PipeSettings& settings() const { return settings_; }

 private:
  pipe::PipeSettings settings_;
};

}  // namespace app_lib::protection_service

namespace app_lib::protection_pipe {

// The pipe settings of the product in a shared handle of the pipe client.
std::shared_ptr<const protection_service::PipeTransport> shared_endpoint(std::string_view product_name);

}  // namespace app_lib::protection_pipe
