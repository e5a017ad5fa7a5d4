// The protection pipe between real processes: the service-side connection
// with a dispatcher that records what it was asked runs as root in a
// temporary runtime folder, and the real Link and command-line tools ask it
// as another account (uid 65534, which needs no account entry) with their own
// home folder. Both ends are the developer tool pipe_peer, one program as the
// service and the app are one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/process/process.h"
#include "support/login_session.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPeer = CORVANTIS_PIPE_PEER;
constexpr std::uint32_t kPerson = 65534;

// The kernel's session of this test process, which the callers it starts carry.
std::uint32_t own_session() {
  return platform::processes::kernel_session(static_cast<std::uint32_t>(::getpid())).value_or(0);
}

struct Ran {
  int code = -1;
  std::string out;
};

// Runs a program to its end and gives its exit code and standard output.
Ran run(std::vector<std::string> command) {
  platform::ProcessCommand process{.program = command.front(), .args = {command.begin() + 1, command.end()}};
  auto child = platform::ChildProcess::start(process);
  if (!child) return {-1, child.error()};
  auto output = child->take_output();
  auto bytes = output.read_all();
  Ran ran;
  if (bytes) ran.out.assign(bytes->begin(), bytes->end());
  for (;;) {
    auto status = child->exit_status();
    if (!status) return {-1, status.error()};
    if (*status) {
      ran.code = **status;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  child->wait();
  return ran;
}

class TwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(temp_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(home());
    ASSERT_EQ(::chown(home().c_str(), kPerson, kPerson), 0);
    fs::create_directories(temp_ / "elevate");
    fs::permissions(temp_ / "elevate", fs::perms::all | fs::perms::sticky_bit);
  }
  void TearDown() override {
    agent_running_ = false;
    if (agent_.joinable()) agent_.join();
    servers_.clear();  // each server is ended with its process group
  }

  fs::path home() const { return temp_ / "home"; }
  fs::path root() const { return temp_.path(); }

  // Starts the service end as root and waits until it serves.
  void start_service(std::vector<std::string> options = {}) {
    platform::ProcessCommand command{.program = kPeer, .args = {"serve", root().string()}};
    command.args.insert(command.args.end(), options.begin(), options.end());
    auto child = platform::ChildProcess::start(command);
    ASSERT_TRUE(child) << child.error();
    auto output = child->take_output();
    std::array<std::uint8_t, 64> first{};
    auto n = output.read(first);  // "serving" once the pipe and the record are in place
    ASSERT_TRUE(n && *n > 0) << "the service end did not start";
    service_pid_ = static_cast<std::uint32_t>(child->pid());
    servers_.push_back(std::move(*child));
    outputs_.push_back(std::move(output));
  }

  // Runs pipe_peer as the person, in a signed-in session unless told not to.
  Ran as_person(std::vector<std::string> args, std::vector<std::string> env = {}, bool in_session = true) {
    std::vector<std::string> command = {"/usr/bin/setpriv",
                                        fmt::format("--reuid={}", kPerson),
                                        fmt::format("--regid={}", kPerson),
                                        "--clear-groups",
                                        "/usr/bin/env",
                                        "-i",
                                        "HOME=" + home().string(),
                                        "PATH=/usr/bin:/bin",
                                        "CORVANTIS_APP_DATA_DIR=" + (home() / "app").string(),
                                        "CORVANTIS_USER_CONFIG_DIR=" + (home() / "config").string(),
                                        "CORVANTIS_RUNTIME_DIR=" + (home() / "run").string(),
                                        "CORVANTIS_SERVICE_RUNTIME_DIR=" + (root() / "run").string()};
    if (in_session) {
      EXPECT_TRUE(test_support::enter_login_session(kPerson)) << "no login session could be started";
    }
    command.insert(command.end(), env.begin(), env.end());
    command.insert(command.end(), args.begin(), args.end());
    return run(command);
  }
  Ran link(std::string request = {}, std::vector<std::string> env = {}, bool in_session = true) {
    std::vector<std::string> args = {kPeer, "link", root().string()};
    if (!request.empty()) args.push_back(std::move(request));
    return as_person(args, std::move(env), in_session);
  }

  // What the dispatcher was asked, one line per request.
  std::vector<std::string> asked() const {
    std::ifstream in(root() / "asked.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The stand-in for the system's elevation prompt: runs each program it is
  // asked to run as root, in the asker's session, or declines.
  void start_agent(bool approve) {
    // The thread it answers on carries the session it is started in.
    EXPECT_TRUE(test_support::enter_login_session(kPerson));
    agent_running_ = true;
    agent_ = std::thread([this, approve] {
      while (agent_running_) {
        for (const auto& entry : fs::directory_iterator(root() / "elevate")) {
          if (entry.path().extension() != ".ask") continue;
          std::ifstream ask(entry.path());
          // Started from this process, it is in the asker's session.
          std::vector<std::string> command = {"/usr/bin/env",
                                              "CORVANTIS_SERVICE_RUNTIME_DIR=" + (root() / "run").string()};
          for (std::string line; std::getline(ask, line);) command.push_back(line);
          const std::string answer = approve ? std::to_string(run(command).code) : "declined";
          auto done = entry.path();
          fs::remove(entry.path());
          done.replace_extension(".part");
          std::ofstream(done) << answer << '\n';
          auto final_name = done;
          final_name.replace_extension(".done");
          fs::rename(done, final_name);
          ++elevations_;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }

  test_support::TempFolder temp_;
  test_support::LeavesLoginSession session_;
  std::vector<platform::ChildProcess> servers_;
  std::vector<platform::OutputPipe> outputs_;
  std::uint32_t service_pid_ = 0;
  std::thread agent_;
  std::atomic<bool> agent_running_{false};
  std::atomic<int> elevations_{0};
};

TEST_F(TwoProcesses, ARequestAndItsReplyCrossWithTheCallersIdentity) {
  start_service();
  auto ran = link(R"({"op":"scan_start","scan_type":"quick"})");
  EXPECT_EQ(ran.code, 0);
  EXPECT_NE(ran.out.find("up: true\nrealtime running: 1\nanswer: null\n"), std::string::npos) << ran.out;
  // The session is the one the kernel gave the callers, started from here.
  const std::string person = fmt::format("S-1-22-1-{} {} person", kPerson, own_session());
  EXPECT_EQ(asked(),
            (std::vector<std::string>{"status " + person + " {\"op\":\"status\"}",
                                      "scan_start " + person + R"( {"op":"scan_start","scan_type":"quick"})",
                                      "status " + person + " {\"op\":\"status\"}"}));

  // The command-line tool: data is printed as indented JSON, exit 0.
  ran = as_person({kPeer, "tool", root().string(), "web-protection"});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "{\n  \"mode\": \"status\"\n}\n");
}

TEST_F(TwoProcesses, CallersOutsideASessionOrOfAnotherProgramAreRefused) {
  start_service();
  // A caller outside every session (which only a test that is itself
  // outside one can start), whatever its environment says.
  Ran ran;
  if (test_support::outside_every_session()) {
    ran = link(R"({"op":"status"})", {"XDG_SESSION_ID=3"}, false);
    EXPECT_NE(ran.out.find("up: false"), std::string::npos);
    EXPECT_NE(ran.out.find("error: process "), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find(" is not in a signed-in user's session"), std::string::npos) << ran.out;
  }

  // A small script on the socket is another program, even as the same person.
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      // The service answers a caller it refuses at once and hangs up, so the
      // request may find the connection closed: the answer is read all the same.
      "try:\n"
      "  s.sendall(b'{\"op\":\"status\"}\\n')\n"
      "except OSError:\n"
      "  pass\n"
      "print(s.recv(4096).decode(), end='')\n";
  fs::path python = fs::canonical("/usr/bin/python3");
  ran = as_person({python.string(), "-c", script, (root() / "run" / "pipes" / "CorvantisProtection").string()});
  EXPECT_NE(ran.out.find(fmt::format("is {}, not {}", python.string(), fs::canonical(kPeer).string())),
            std::string::npos)
      << ran.out;
  EXPECT_TRUE(ran.out.starts_with(R"({"result":"refused","reason":"process )")) << ran.out;

  // The program itself with code added by the loader, or with a library of
  // its own from the person's folder, is not only this program.
  ran = link(R"({"op":"status"})", {"LD_PRELOAD=/nonexistent.so"});
  EXPECT_NE(ran.out.find("runs code from outside this program's and the system's folders: LD_PRELOAD is set"),
            std::string::npos)
      << ran.out;
  // A library the program loads, as the test (built alike) has it mapped.
  fs::path library;
  {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; library.empty() && std::getline(maps, line);) {
      const auto at = line.find(" /");
      if (at == std::string::npos || line.find("libfmt.so") == std::string::npos) continue;
      library = line.substr(at + 1);
    }
  }
  if (!library.empty()) {
    // Found by the name the program asks for: "libfmt.so.N".
    std::string name = library.filename().string();
    name = name.substr(0, name.find('.', name.find(".so.") + 4));
    const auto libraries = home() / "lib";
    fs::create_directories(libraries);
    fs::copy_file(library, libraries / name);
    ran = link(R"({"op":"status"})", {"LD_LIBRARY_PATH=" + libraries.string()});
    EXPECT_NE(ran.out.find(fmt::format("folders: {} is loaded", (libraries / name).string())), std::string::npos)
        << ran.out;
  }
  EXPECT_TRUE(asked().empty()) << "nothing reached the dispatcher";
}

TEST_F(TwoProcesses, APipePutUpByAnotherProcessIsNotTheServices) {
  start_service();
  // Another process (root, as only root may) takes over the socket's name.
  const auto socket = root() / "run" / "pipes" / "CorvantisProtection";
  const std::string squat =
      "import os,socket,sys,time\n"
      "os.remove(sys.argv[1])\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.bind(sys.argv[1]); os.chmod(sys.argv[1],0o666); s.listen(8)\n"
      "print('bound', flush=True)\n"
      "time.sleep(30)\n";
  auto squatter =
      platform::ChildProcess::start({.program = "/usr/bin/python3", .args = {"-c", squat, socket}});
  ASSERT_TRUE(squatter) << squatter.error();
  auto output = squatter->take_output();
  std::array<std::uint8_t, 16> bound{};
  ASSERT_TRUE(output.read(bound));
  auto ran = link(R"({"op":"status"})");
  EXPECT_NE(
      ran.out.find(fmt::format("error: The protection service did not answer: the pipe is served by process "
                               "Some({}), not by the service (process {})",
                               squatter->pid(), service_pid_)),
      std::string::npos)
      << ran.out;
  EXPECT_TRUE(asked().empty());
}

TEST_F(TwoProcesses, AStallingServiceGivesUpWithinTheWaitAndLeavesNoThread) {
  start_service({"--stall-ms", "60000"});
  // Waits shortened by the test setting: 1 second for a status, 2 for others
  // (the status asked at the start, the request, the status asked after it).
  const auto started = std::chrono::steady_clock::now();
  auto ran = link(R"({"op":"scan_pause"})", {"CORVANTIS_PIPE_WAITS=1,2"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(ran.out.find("up: false\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("error: The protection service did not answer: no answer within 2 seconds\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("threads: 1\n"), std::string::npos)
      << "no exchange thread is left behind: " << ran.out;
  EXPECT_LT(took, 30s) << "the waits of 1 + 2 + 1 seconds, not the service's 60";
}

TEST_F(TwoProcesses, AnswersAndRequestsOverTheirLimitsAreRefused) {
  start_service();
  auto ran = link(R"({"op":"module_alerts"})");
  EXPECT_NE(
      ran.out.find("error: The protection service did not answer: an answer over the 33554432-byte limit"),
      std::string::npos)
      << ran.out;
  const auto line =
      temp_.write("long-request", R"({"op":"scan_custom","folder":")" + std::string(300000, 'a') + "\"}");
  ran = link("@" + line.string());
  EXPECT_NE(ran.out.find("error: a request over the 262144-byte limit\n"), std::string::npos) << ran.out;
}

TEST_F(TwoProcesses, AClientThatNeverReadsALargeReplyDoesNotHoldTheService) {
  // Two connections at most, and half a second to write a reply.
  start_service({"--most", "2", "--write-ms", "500"});
  std::vector<platform::ChildProcess> deaf;
  ASSERT_TRUE(test_support::enter_login_session(kPerson));
  for (int i = 0; i < 2; ++i) {
    auto child = platform::ChildProcess::start(
        {.program = "/usr/bin/setpriv",
         .args = {fmt::format("--reuid={}", kPerson), fmt::format("--regid={}", kPerson), "--clear-groups",
                  "/usr/bin/env", "-i",
                  "CORVANTIS_SERVICE_RUNTIME_DIR=" + (root() / "run").string(), kPeer, "deaf",
                  root().string(), R"({"op":"app_stats"})", "20"}});
    ASSERT_TRUE(child) << child.error();
    auto output = child->take_output();
    std::array<std::uint8_t, 16> asked_line{};
    ASSERT_TRUE(output.read(asked_line));
    deaf.push_back(std::move(*child));
  }
  // Both places are held by callers that read nothing; the next caller is
  // answered once their writes have timed out.
  auto ran = link(R"({"op":"scan_start","scan_type":"full"})");
  EXPECT_NE(ran.out.find("up: true\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("answer: null\n"), std::string::npos) << ran.out;
}

TEST_F(TwoProcesses, OneAccountHoldingHundredsOfConnectionsDoesNotKeepOthersOut) {
  start_service();
  // Another program of the person opens 300 connections and holds them open
  // without a word; each is refused and let go at once.
  const std::string script =
      "import socket,sys,time\n"
      "held=[]\n"
      "for i in range(300):\n"
      "  s=socket.socket(socket.AF_UNIX)\n"
      "  s.setblocking(False)\n"
      "  try:\n"
      "    s.connect(sys.argv[1])\n"
      "    held.append(s)\n"
      "  except OSError:\n"
      "    time.sleep(0.001)\n"
      "print('held', len(held), flush=True)\n"
      "time.sleep(30)\n";
  const auto socket = (root() / "run" / "pipes" / "CorvantisProtection").string();
  auto holder = platform::ChildProcess::start(
      {.program = "/usr/bin/setpriv",
       .args = {fmt::format("--reuid={}", kPerson), fmt::format("--regid={}", kPerson), "--clear-groups",
                "/usr/bin/python3", "-c", script, socket}});
  ASSERT_TRUE(holder) << holder.error();
  auto output = holder->take_output();
  std::array<std::uint8_t, 16> held{};
  ASSERT_TRUE(output.read(held));
  auto ran = link(R"({"op":"scan_start","scan_type":"full"})");
  EXPECT_NE(ran.out.find("up: true\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("answer: null\n"), std::string::npos) << ran.out;
  holder->kill_group();
  holder->wait();
}

TEST_F(TwoProcesses, AnAdministratorsApprovalLetsTheSameRequestThrough) {
  start_service();
  start_agent(true);
  auto ran = as_person({kPeer, "tool", root().string(), "web-protection", "on"});
  EXPECT_EQ(ran.code, 0) << ran.out;
  EXPECT_EQ(ran.out, "{\n  \"mode\": \"on\"\n}\n");
  EXPECT_EQ(elevations_.load(), 1);
  const auto lines = asked();
  ASSERT_EQ(lines.size(), 3u);
  // The session is the one the kernel gave the callers, started from here.
  const std::string person = fmt::format("S-1-22-1-{} {} person", kPerson, own_session());
  EXPECT_EQ(lines[0], "web_protection " + person + R"( {"op":"web_protection","mode":"on"})");
  EXPECT_TRUE(lines[1].starts_with(fmt::format("approve S-1-5-18 {} admin {{\"op\":\"approve\",\"digest\":\"",
                                               own_session())))
      << lines[1];
  EXPECT_EQ(lines[2], lines[0]);
  // The approval was used up: the same request asks again.
  agent_running_ = false;
  agent_.join();
  start_agent(false);
  ran = as_person({kPeer, "tool", root().string(), "web-protection", "on"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "Not switched: Administrator permission was not given.\n");
}

}  // namespace
}  // namespace app_lib::protection_service
