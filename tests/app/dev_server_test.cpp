// The command socket serves every client on its own thread with deadlines and
// caps: idle, slow, oversized and non-reading clients neither hold the
// runtime's pools nor keep another client waiting.
#include "app/dev_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <asio.hpp>

#include "base/json/reader.h"
#include "support/temp_folder.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using asio::local::stream_protocol;

// One client connection; `reply` waits at most `wait` for a line (or for the
// server to close the connection).
class Client {
 public:
  explicit Client(const std::filesystem::path& socket) : socket_(io_) {
    socket_.connect(stream_protocol::endpoint(socket.string()));
  }
  void send(std::string_view text) { asio::write(socket_, asio::buffer(text)); }

  // The line the server sent, "" when it closed without one, none when the
  // wait ran out.
  std::optional<std::string> reply(std::chrono::milliseconds wait = 30s) {
    std::optional<std::string> got;
    asio::streambuf buffer;
    asio::async_read_until(socket_, buffer, '\n', [&](const std::error_code& ec, std::size_t) {
      if (ec == asio::error::operation_aborted) return;
      got.emplace(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    });
    io_.restart();
    io_.run_for(wait);
    if (!io_.stopped()) {
      socket_.cancel();
      io_.restart();
      io_.run();
    }
    return got;
  }

 private:
  asio::io_context io_;
  stream_protocol::socket socket_;
};

std::string ok_line(const json::Value& value) {
  return json::to_text(json::Value{{"ok", value}}) + "\n";
}
std::string error_line(const std::string& text) {
  return json::to_text(json::Value{{"error", text}}) + "\n";
}
const std::string kBusy = error_line("The command socket is busy; try again in a moment.");

class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two threads in each pool: a few held clients would stall both.
    app_ = std::make_shared<App>(std::make_shared<Runtime>(2, 2), shell_);
    table_->add("get_system_health", CommandKind::Blocking,
                [](ipc::Invoke&) -> ipc::Answer { return "blocking"; });
    table_->add("platform_info", CommandKind::Sync,
                [](ipc::Invoke& call) -> ipc::Answer { return call.arg<json::Value>("echo"); });
    table_->add("get_app_stats", CommandKind::Sync, [](ipc::Invoke&) -> ipc::Answer {
      return std::string(8u << 20, 'x');  // more than a socket buffer holds
    });
    // Its thread may outlive the test: it holds what it uses.
    table_->add("get_app_version", CommandKind::Sync,
                [gate = gate_, started = late_started_](ipc::Invoke&) -> ipc::Answer {
                  ++*started;
                  gate.wait();
                  return "late";
                });
  }
  void TearDown() override {
    if (!released_) release_.set_value();
    if (server_) server_->stop();
    app_->runtime().shutdown();
  }

  void start(DevServerLimits limits = {}) {
    auto started =
        DevServer::start(app_, shell_, std::const_pointer_cast<const CommandTable>(table_), socket_, limits);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  std::optional<std::string> ask(std::string_view line) {
    Client c(socket_);
    c.send(line);
    return c.reply();
  }

  test_support::TempFolder folder_;
  std::filesystem::path socket_ = folder_.path() / "run" / kDevSocketName;
  std::shared_ptr<HeadlessShell> shell_ = std::make_shared<HeadlessShell>();
  std::shared_ptr<App> app_;
  std::shared_ptr<CommandTable> table_ = std::make_shared<CommandTable>();
  std::promise<void> release_;
  bool released_ = false;
  std::shared_ptr<std::atomic<int>> late_started_ = std::make_shared<std::atomic<int>>(0);
  std::shared_future<void> gate_ = release_.get_future().share();
  std::unique_ptr<DevServer> server_;
};

TEST_F(DevServerTest, HeldClientsAndALongCommandDoNotStallOthers) {
  start();
  // More idle clients than the blocking pool has threads, one that sends half
  // a line, one that asks for a large reply and never reads it, and a command
  // that does not end until the test does.
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<Client>(socket_));
  held.push_back(std::make_unique<Client>(socket_));
  held.back()->send(R"({"command":"get_)");
  held.push_back(std::make_unique<Client>(socket_));
  held.back()->send(R"({"command":"get_app_stats"})"
                    "\n");
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<Client>(socket_));
    held.back()->send(R"({"command":"get_app_version"})"
                      "\n");
  }
  EXPECT_EQ(ask(R"({"command":"get_system_health"})"
                "\n"),
            ok_line("blocking"));
  EXPECT_EQ(ask(R"({"command":"platform_info","args":{"echo":[1,"two"]}})"
                "\n"),
            ok_line(json::Value{1, "two"}));
}

TEST_F(DevServerTest, DeadlinesEndIdleSlowAndUnansweredClients) {
  DevServerLimits limits;
  limits.read = 300ms;
  limits.command = 1s;
  start(limits);
  Client idle(socket_);
  EXPECT_EQ(idle.reply(), "") << "closed at the read deadline";
  // The deadline is for the whole line, not for each piece of it.
  Client slow(socket_);
  std::optional<std::string> cut;
  for (int i = 0; i < 40 && !cut; ++i) {
    try {
      slow.send("{");
    } catch (const std::system_error&) {
      cut = "";  // the server closed the connection before this piece
      break;
    }
    cut = slow.reply(50ms);
  }
  EXPECT_NE(cut, std::nullopt);
  EXPECT_EQ(ask(R"({"command":"get_app_version"})"
                "\n"),
            error_line("The command did not answer within 1 seconds."));
}

TEST_F(DevServerTest, ANewClientTakesTheOldestIdlePlaceAndWaitingCommandsAreCapped) {
  DevServerLimits limits;
  limits.connections = 3;
  limits.commands = 2;
  start(limits);
  // One command waits for its answer; two clients sit idle.
  Client waiting(socket_);
  waiting.send(R"({"command":"get_app_version"})"
               "\n");
  Client first_idle(socket_), second_idle(socket_);
  EXPECT_EQ(ask(R"({"command":"get_system_health"})"
                "\n"),
            ok_line("blocking"));
  EXPECT_EQ(first_idle.reply(), "") << "dropped to make room";
  // Two waiting commands are the cap: another is refused, the waiting ones
  // kept.
  Client also_waiting(socket_);
  also_waiting.send(R"({"command":"get_app_version"})"
                    "\n");
  std::optional<std::string> refused;
  for (int i = 0; i < 100 && refused != kBusy; ++i) {
    refused = ask(R"({"command":"platform_info","args":{"echo":1}})"
                  "\n");
    if (refused != kBusy) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(refused, kBusy);
  release_.set_value();
  released_ = true;
  EXPECT_EQ(waiting.reply(), ok_line("late"));
  EXPECT_EQ(also_waiting.reply(), ok_line("late"));
}

TEST_F(DevServerTest, BadRequestsGetTheirErrors) {
  start();
  const std::pair<std::string, std::string> cases[] = {
      {std::string(kDevRequestLimit + 1, ' '), "The request is longer than the command socket takes."},
      {"not json\n", "The request is not JSON: "},
      {R"({"args":{}})"
       "\n",
       "The request needs a \"command\" text."},
      {R"({"command":"no_such_command"})"
       "\n",
       "Command no_such_command not found"},
  };
  for (const auto& [line, error] : cases) {
    const auto reply = ask(line);
    ASSERT_TRUE(reply) << line.substr(0, 40);
    auto value = json::parse(*reply);
    ASSERT_TRUE(value) << *reply;
    EXPECT_TRUE((*value)["error"].get<std::string>().starts_with(error)) << *reply;
  }
}

}  // namespace
}  // namespace app_lib
