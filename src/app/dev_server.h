// The headless app's command socket for the developer tool: a local stream
// socket in the runtime folder (a folder only the running account can use).
// Each connection sends one JSON line {"command": name, "args": {...}} and gets
// one line back: {"ok": answer} or {"error": text}.
//
// One thread of the server's own serves every connection without blocking:
// the request must arrive within a deadline, the reply must be taken within
// another, the connections served at once and the commands not yet answered
// are capped, and each command is delivered on a thread of its own, so that
// no client (idle, slow, sending too much or never reading) holds a thread of
// the runtime's pools or keeps another client waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/headless_shell.h"

namespace app_lib {

inline constexpr const char* kDevSocketName = "headless.sock";
inline constexpr std::size_t kDevRequestLimit = 1u << 20;

struct DevServerLimits {
  // The whole request line must arrive within this time.
  std::chrono::milliseconds read{std::chrono::seconds(10)};
  // The whole reply must be taken within this time.
  std::chrono::milliseconds write{std::chrono::seconds(10)};
  // A command that has not answered by then is answered with an error.
  std::chrono::milliseconds command{std::chrono::seconds(120)};
  // Connections served at once; one more takes the place of the oldest that
  // is not waiting for its command. Kept above `commands`.
  std::size_t connections = 16;
  // Commands sent through the socket that have not answered yet (those whose
  // wait ran out included); a request beyond them is told the socket is busy.
  std::size_t commands = 8;
};

class DevServer {
 public:
  static std::expected<std::unique_ptr<DevServer>, std::string> start(
      std::shared_ptr<App> app, std::shared_ptr<HeadlessShell> shell,
      std::shared_ptr<const CommandTable> table, const std::filesystem::path& socket_path,
      DevServerLimits limits = {});
  ~DevServer();
  void stop();

 private:
  struct Impl;
  explicit DevServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace app_lib
