// The headless app's command socket for the developer tool: a local stream
// socket in the runtime folder (a folder only the running account can use).
// Each connection sends one JSON line {"command": name, "args": {...}} and gets
// one line back: {"ok": answer} or {"error": text}.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/headless_shell.h"

namespace app_lib {

inline constexpr const char* kDevSocketName = "headless.sock";
inline constexpr std::size_t kDevRequestLimit = 1u << 20;

class DevServer {
 public:
  static std::expected<std::unique_ptr<DevServer>, std::string> start(std::shared_ptr<App> app,
                                                                     std::shared_ptr<HeadlessShell> shell,
                                                                     std::shared_ptr<const CommandTable> table,
                                                                     const std::filesystem::path& socket_path);
  ~DevServer();
  void stop();

  // Answers one request line; also what the tests call.
  static std::string answer_line(const std::shared_ptr<App>& app, HeadlessShell& shell, const CommandTable& table,
                                 std::string_view line);

 private:
  struct Impl;
  explicit DevServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib
