#include "app/dev_server.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <thread>

#include <fmt/format.h>
#include <asio.hpp>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "platform/system/paths.h"
#include "platform/process/thread.h"

namespace app_lib {

using asio::local::stream_protocol;

namespace {

std::string error_line(std::string text) {
  return json::to_text(json::Value{{"error", std::move(text)}});
}

struct Request {
  std::string command;
  json::Value args;
};

std::expected<Request, std::string> parse_request(std::string_view line) {
  json::Limits limits;
  limits.max_bytes = kDevRequestLimit;
  auto request = json::parse(line, limits);
  if (!request) return std::unexpected("The request is not JSON: " + request.error().display());
  if (!request->is_object() || !request->contains("command") || !(*request)["command"].is_string()) {
    return std::unexpected(std::string("The request needs a \"command\" text."));
  }
  json::Value args = request->contains("args") ? (*request)["args"] : json::Value::object();
  return Request{(*request)["command"].get<std::string>(), std::move(args)};
}

}  // namespace

struct DevServer::Impl : std::enable_shared_from_this<Impl> {
  class Connection;

  std::shared_ptr<App> app;
  std::shared_ptr<HeadlessShell> shell;
  std::shared_ptr<const CommandTable> table;
  std::filesystem::path path;
  DevServerLimits limits;
  // Declared before the context: connections still waiting in it when it is
  // destroyed take themselves off as they go. The open connections, oldest
  // first, on the server's thread only.
  std::list<Connection*> open;
  std::shared_ptr<std::atomic<std::size_t>> commands = std::make_shared<std::atomic<std::size_t>>(0);
  asio::io_context io;
  stream_protocol::acceptor acceptor{io};
  asio::steady_timer retry{io};
  std::thread thread;

  void accept_next();
};

class DevServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& server, stream_protocol::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(server.io), buffer_(kDevRequestLimit) {
    place_ = server_.open.insert(server_.open.end(), this);
  }
  ~Connection() { server_.open.erase(place_); }

  // Whether it waits for its command's answer; every other connection may be
  // dropped to make room.
  bool waiting() const { return waiting_; }
  void drop() {
    timer_.cancel();
    std::error_code ignored;
    socket_.close(ignored);
  }

  void start() {
    arm(server_.limits.read);
    asio::async_read_until(
        socket_, buffer_, '\n',
        [self = shared_from_this()](const std::error_code& ec, std::size_t) { self->on_line(ec); });
  }

  // The command's answer, on the server's thread; only the first counts.
  void finish(std::string reply) {
    if (replied_) return;
    replied_ = true;
    reply_ = std::move(reply);
    reply_ += '\n';
    arm(server_.limits.write);
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const std::error_code&, std::size_t) {
                        self->timer_.cancel();
                        std::error_code ignored;
                        self->socket_.close(ignored);
                      });
  }

 private:
  // Closes the socket when `limit` passes first, which ends the pending read
  // or write; a command's wait is answered instead.
  void arm(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec) return;
      if (self->waiting_) {
        self->waiting_ = false;
        self->finish(error_line(fmt::format(
            "The command did not answer within {} seconds.",
            std::chrono::duration_cast<std::chrono::seconds>(self->server_.limits.command).count())));
        return;
      }
      std::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  void on_line(const std::error_code& ec) {
    timer_.cancel();
    if (ec == asio::error::not_found) {
      finish(error_line("The request is longer than the command socket takes."));
      return;
    }
    // A last line without its newline still counts when the client ended it.
    if (ec && (ec != asio::error::eof || buffer_.size() == 0)) return;
    std::string line(asio::buffers_begin(buffer_.data()), asio::buffers_end(buffer_.data()));
    if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    auto request = parse_request(line);
    if (!request) {
      finish(error_line(request.error()));
      return;
    }
    auto commands = server_.commands;
    if (commands->fetch_add(1) >= server_.limits.commands) {
      commands->fetch_sub(1);
      finish(error_line("The command socket is busy; try again in a moment."));
      return;
    }
    waiting_ = true;
    arm(server_.limits.command);
    // The answer comes on whatever thread gives it and is carried back here.
    std::weak_ptr<Impl> weak_server = server_.shared_from_this();
    std::weak_ptr<Connection> weak_self = shared_from_this();
    ipc::Resolver resolver([weak_server, weak_self, commands](ipc::Answer answer) {
      commands->fetch_sub(1);
      auto server = weak_server.lock();
      if (!server) return;
      std::string reply = answer ? json::to_text(json::Value{{"ok", std::move(*answer)}})
                                 : error_line(std::move(answer.error()));
      asio::post(server->io, [weak_self, reply = std::move(reply)]() mutable {
        auto self = weak_self.lock();
        if (!self || !self->waiting_) return;
        self->waiting_ = false;
        self->timer_.cancel();
        self->finish(std::move(reply));
      });
    });
    // A command may take long (a scan start, a folder picker): it is
    // delivered on a thread of its own, as the page's calls come on the
    // window's thread, never on the one that serves the socket nor on a
    // thread of the runtime's pools (the router hands the command on to the
    // pool its kind names). The cap on commands bounds these threads.
    auto started = platform::thread::spawn_detached(
        "dev-command", [app = server_.app, table = server_.table, command = std::move(request->command),
                        args = std::move(request->args), resolver]() mutable {
          HeadlessShell::deliver(app, *table, std::move(command), std::move(args), resolver);
        });
    if (!started) resolver.reject("The command could not be started: " + started.error().display());
  }

  Impl& server_;
  std::list<Connection*>::iterator place_;
  stream_protocol::socket socket_;
  asio::steady_timer timer_;
  asio::streambuf buffer_;
  std::string reply_;
  bool waiting_ = false;  // for the command's answer
  bool replied_ = false;
};

void DevServer::Impl::accept_next() {
  acceptor.async_accept([this](const std::error_code& ec, stream_protocol::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, say: try again a little later rather than at once.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](const std::error_code& waited) {
        if (!waited) accept_next();
      });
      return;
    }
    if (open.size() >= limits.connections) {
      // Full: the oldest connection that is not waiting for its command makes
      // room (there always is one, as fewer commands than connections may
      // wait), so idle or slow clients cannot keep a new one out.
      auto oldest = std::find_if(open.begin(), open.end(), [](const Connection* c) { return !c->waiting(); });
      if (oldest != open.end()) (*oldest)->drop();
    }
    std::make_shared<Connection>(*this, std::move(socket))->start();
    accept_next();
  });
}

DevServer::DevServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevServer::~DevServer() {
  stop();
}

void DevServer::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->io.stop();
  impl_->thread.join();
  std::error_code ec;
  impl_->acceptor.close(ec);
  std::filesystem::remove(impl_->path, ec);
}

std::expected<std::unique_ptr<DevServer>, std::string> DevServer::start(
    std::shared_ptr<App> app, std::shared_ptr<HeadlessShell> shell, std::shared_ptr<const CommandTable> table,
    const std::filesystem::path& socket_path, DevServerLimits limits) {
  if (auto made = platform::make_private_folder(socket_path.parent_path()); !made) {
    return std::unexpected(made.error());
  }
  auto impl = std::make_shared<Impl>();
  impl->app = std::move(app);
  impl->shell = std::move(shell);
  impl->table = std::move(table);
  impl->path = socket_path;
  impl->limits = limits;
  std::error_code ec;
  std::filesystem::remove(socket_path, ec);
  impl->acceptor.open(stream_protocol(), ec);
  if (!ec) impl->acceptor.bind(stream_protocol::endpoint(socket_path.string()), ec);
  if (!ec) impl->acceptor.listen(64, ec);
  if (ec) return std::unexpected(ec.message());
  std::filesystem::permissions(socket_path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  impl->accept_next();
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  return std::unique_ptr<DevServer>(new DevServer(std::move(impl)));
}

}  // namespace app_lib
