// A developer tool: sends one command with JSON arguments to a running
// headless Corvantis and prints the answer.
//
//   corvantis_invoke platform_info
//   corvantis_invoke get_settings '{}'
//
// Exits 0 when the command answered a value, 1 when it answered an error, 2
// when the app could not be reached.
#include <cstdio>
#include <string>

#include <asio.hpp>

#include "app/dev_server.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "platform/system/paths.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s COMMAND [JSON-ARGUMENTS]\n", argv[0]);
    return 2;
  }
  app_lib::json::Value request{{"command", argv[1]}};
  if (argc == 3) {
    auto args = app_lib::json::parse(argv[2]);
    if (!args) {
      std::fprintf(stderr, "The arguments are not JSON: %s\n", args.error().display().c_str());
      return 2;
    }
    request["args"] = *args;
  }
  const auto path = app_lib::platform::folders().runtime / app_lib::kDevSocketName;
  asio::io_context io;
  asio::local::stream_protocol::socket socket(io);
  std::error_code ec;
  socket.connect(asio::local::stream_protocol::endpoint(path.string()), ec);
  if (ec) {
    std::fprintf(stderr, "Corvantis does not answer on %s: %s\n", path.c_str(), ec.message().c_str());
    return 2;
  }
  const std::string line = app_lib::json::to_text(request) + "\n";
  asio::write(socket, asio::buffer(line), ec);
  asio::streambuf reply(app_lib::kDevRequestLimit * 16);
  asio::read_until(socket, reply, '\n', ec);
  std::string text(asio::buffers_begin(reply.data()), asio::buffers_end(reply.data()));
  auto parsed = app_lib::json::parse(text);
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "Corvantis gave an answer that could not be read.\n");
    return 2;
  }
  if (parsed->contains("ok")) {
    std::printf("%s\n", app_lib::json::to_pretty_text((*parsed)["ok"], 2).c_str());
    return 0;
  }
  std::printf("error: %s\n", (*parsed)["error"].get<std::string>().c_str());
  return 1;
}
