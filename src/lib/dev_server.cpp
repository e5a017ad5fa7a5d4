#include "lib/dev_server.h"

#include <chrono>
#include <thread>

#include <asio.hpp>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/paths.h"

namespace app_lib {

using asio::local::stream_protocol;

struct DevServer::Impl {
  std::shared_ptr<App> app;
  std::shared_ptr<HeadlessShell> shell;
  std::shared_ptr<const CommandTable> table;
  std::filesystem::path path;
  asio::io_context io;
  stream_protocol::acceptor acceptor{io};
  std::thread thread;

  void accept_next() {
    acceptor.async_accept([this](const std::error_code& ec, stream_protocol::socket socket) {
      if (ec) return;
      auto shared = std::make_shared<stream_protocol::socket>(std::move(socket));
      app->runtime().spawn_blocking([this, shared] { serve(*shared); });
      accept_next();
    });
  }

  void serve(stream_protocol::socket& socket) {
    asio::streambuf buffer(kDevRequestLimit);
    std::error_code ec;
    asio::read_until(socket, buffer, '\n', ec);
    std::string reply;
    if (ec && buffer.size() == 0) return;
    if (ec == asio::error::not_found) {
      reply = R"({"error":"The request is longer than the command socket takes."})";
    } else {
      std::string line(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
      if (!line.empty() && line.back() == '\n') line.pop_back();
      reply = answer_line(app, *shell, *table, line);
    }
    reply += '\n';
    asio::write(socket, asio::buffer(reply), ec);
  }
};

DevServer::DevServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevServer::~DevServer() { stop(); }

void DevServer::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  asio::post(impl_->io, [impl = impl_.get()] {
    std::error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->io.stop();
  impl_->thread.join();
  std::error_code ec;
  std::filesystem::remove(impl_->path, ec);
}

std::expected<std::unique_ptr<DevServer>, std::string> DevServer::start(std::shared_ptr<App> app,
                                                                        std::shared_ptr<HeadlessShell> shell,
                                                                        std::shared_ptr<const CommandTable> table,
                                                                        const std::filesystem::path& socket_path) {
  if (auto made = platform::make_private_folder(socket_path.parent_path()); !made) {
    return std::unexpected(made.error());
  }
  auto impl = std::make_unique<Impl>();
  impl->app = std::move(app);
  impl->shell = std::move(shell);
  impl->table = std::move(table);
  impl->path = socket_path;
  std::error_code ec;
  std::filesystem::remove(socket_path, ec);
  impl->acceptor.open(stream_protocol(), ec);
  if (!ec) impl->acceptor.bind(stream_protocol::endpoint(socket_path.string()), ec);
  if (!ec) impl->acceptor.listen(16, ec);
  if (ec) return std::unexpected(ec.message());
  std::filesystem::permissions(socket_path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ec);
  impl->accept_next();
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  return std::unique_ptr<DevServer>(new DevServer(std::move(impl)));
}

std::string DevServer::answer_line(const std::shared_ptr<App>& app, HeadlessShell& shell, const CommandTable& table,
                                   std::string_view line) {
  auto error = [](std::string text) { return json::to_text(json::Value{{"error", std::move(text)}}); };
  json::Limits limits;
  limits.max_bytes = kDevRequestLimit;
  auto request = json::parse(line, limits);
  if (!request) return error("The request is not JSON: " + request.error().display());
  if (!request->is_object() || !request->contains("command") || !(*request)["command"].is_string()) {
    return error("The request needs a \"command\" text.");
  }
  json::Value args = request->contains("args") ? (*request)["args"] : json::Value::object();
  auto answer = shell.invoke(app, table, (*request)["command"].get<std::string>(), std::move(args));
  if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    return error("The command did not answer within 120 seconds.");
  }
  auto result = answer.get();
  if (!result) return error(result.error());
  return json::to_text(json::Value{{"ok", *result}});
}

}  // namespace app_lib
