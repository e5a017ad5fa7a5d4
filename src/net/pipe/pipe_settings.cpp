/*
 * Derives the service's name and both pipe paths from one product name, so every caller that
 * passes the same name arrives at the same endpoints.
 */
#include "net/pipe/pipe_settings.h"

#include <fmt/format.h>

namespace app_lib::protection_service::pipe {

std::string product_word(std::string_view product_name) {
  std::string word;
  for (char c : product_name) {
    // Only the space character is dropped; tabs and punctuation stay in the names. "My App"
    // becomes "MyApp", which gives the service name "MyAppUpdate" and a protection pipe ending in
    // "MyAppProtection".
    if (c != ' ') word += c;
  }
  return word;
}

PipeSettings pipe_settings(std::string_view product_name) {
  const std::string word = product_word(product_name);
  return PipeSettings{
      .protection_pipe = "\\\\.\\pipe\\" + word + "Protection",
      .update_pipe = "\\\\.\\pipe\\" + word + "Update",
      .service_name = word + "Update",
      .sddl = std::string(kPipeSddl),
  };
}

std::expected<std::unique_ptr<platform::local_pipe::Server>, std::string> open_server_end(
    std::string_view pipe_name) {
  auto server = platform::local_pipe::serve(pipe_name);
  if (!server)
    return std::unexpected("could not open " + std::string(pipe_name) + ": " + server.error().display());
  return std::move(*server);
}

std::string server_text(const std::optional<std::uint32_t>& pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

}  // namespace app_lib::protection_service::pipe
