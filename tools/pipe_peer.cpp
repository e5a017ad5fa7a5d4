// A developer tool: both ends of the protection pipe as real processes, for
// the two-process tests and the pipe benchmark. The serving end is the
// service-side connection with a stand-in dispatcher that records what it was
// asked; the asking ends are the real Link and command-line tools. All of them
// are this one executable, as the service and the app are one program.
//
//   pipe_peer serve ROOT [--handling-ms N] [--write-ms N] [--most N] [--stall-ms N]
//   pipe_peer link ROOT [REQUEST-LINE | @FILE]
//   pipe_peer tool ROOT web-protection|network-cutoff [ARG...]
//   pipe_peer deaf ROOT REQUEST-LINE SECONDS
//   pipe_peer bench ROOT CLIENTS SECONDS [LIBRARY...]
//   pipe_peer --protection-approve=KIND DIGEST
//
// ROOT is a temporary folder: the service's runtime folder is ROOT/run, its
// data folder ROOT/data; the dispatcher writes one line per request to
// ROOT/asked.log; approvals are asked of an agent through ROOT/elevate (the
// test's stand-in for the system's elevation prompt).
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/protection_tools.h"
#include "base/args.h"
#include "base/json/writer.h"
#include "net/pipe/client.h"
#include "net/pipe/link.h"
#include "net/pipe/transport.h"
#include "platform/system/paths.h"
#include "platform/service/service_manager.h"
#include "service/protection/pipe_server.h"

namespace {

namespace fs = std::filesystem;
namespace ps = app_lib::protection_service;
using namespace std::chrono_literals;

constexpr std::string_view kProduct = "Corvantis";

void use_root(const fs::path& root) {
  auto folders = app_lib::platform::folders();
  folders.service_runtime = root / "run";
  folders.runtime = root / "run";
  folders.data = root / "data";
  app_lib::platform::set_folders(folders);
}

std::optional<std::uint64_t> option(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return std::stoull(args[i + 1]);
  }
  return std::nullopt;
}

// The stand-in dispatcher: the administrator rule with approvals, then a few
// answers the tests and the benchmark need.
struct Dispatch {
  std::chrono::milliseconds stall{0};
  std::mutex mutex;
  // Opened once and flushed after each line, so that a reader sees every
  // request as soon as it is answered.
  std::ofstream log;
  ps::pipe::Approvals approvals;

  ps::Reply operator()(const ps::Request& request, const ps::Caller& caller) {
    {
      std::lock_guard lock(mutex);
      log << fmt::format("{} {} {} {} {}", ps::request_op_name(request), caller.user_sid, caller.session,
                         caller.is_admin ? "admin" : "person", ps::encode_request_line(request));
      log.flush();
    }
    if (auto refused = ps::pipe::admin_gate(request, caller, approvals)) return *refused;
    if (const auto* approve = std::get_if<ps::ops::Approve>(&request.value)) {
      approvals.add(approve->digest, caller.session, std::chrono::steady_clock::now());
      return ps::Reply::done();
    }
    if (request.is<ps::ops::Status>() || request.is<ps::ops::ScanPause>()) std::this_thread::sleep_for(stall);
    if (request.is<ps::ops::Status>()) {
      ps::Status status;
      status.modules = {{"realtime", true, true, false}, {"usb-guard", true, false, false}};
      status.folders = {"C:\\Users\\me\\Documents"};
      status.findings.total = 1;
      return ps::Reply(status);
    }
    // An answer past the client's limit, and one that takes a while to write.
    if (request.is<ps::ops::ModuleAlerts>()) return ps::Reply::data(std::string(ps::kReplyLimit, 'x'));
    if (request.is<ps::ops::AppStats>()) return ps::Reply::data(std::string(8u << 20, 'x'));
    if (const auto* web = std::get_if<ps::ops::WebProtection>(&request.value)) {
      return ps::Reply::data(
          app_lib::json::Value{{"mode", web->mode ? app_lib::codec::word_of(*web->mode) : "status"}});
    }
    return ps::Reply::done();
  }
};

int serve(const fs::path& root, const std::vector<std::string>& args) {
  use_root(root);
  auto dispatch = std::make_shared<Dispatch>();
  dispatch->log.open(root / "asked.log", std::ios::app);
  dispatch->stall = std::chrono::milliseconds(option(args, "--stall-ms").value_or(0));
  ps::pipe::ServeOptions options;
  if (auto ms = option(args, "--handling-ms")) options.limits.handling = std::chrono::milliseconds(*ms);
  if (auto ms = option(args, "--write-ms")) options.limits.reply_write = std::chrono::milliseconds(*ms);
  if (auto most = option(args, "--most")) options.places.most = *most;
  const auto settings = ps::protection_endpoint(kProduct);
  auto server = ps::pipe::serve(
      settings.protection_pipe,
      [dispatch](const ps::Request& r, const ps::Caller& c) { return (*dispatch)(r, c); }, options);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  auto marked = app_lib::platform::service_manager::mark_running(settings.service_name);
  if (!marked) {
    std::fprintf(stderr, "%s\n", marked.error().display().c_str());
    return 1;
  }
  std::printf("serving\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(1h);
}

// The elevation prompt of the tests: the request goes to the agent as a file
// ROOT/elevate/ID.ask (the program, then its arguments, one a line), and the
// agent answers in ID.done with the exit code, or "declined".
ps::Elevator agent_elevator(const fs::path& root) {
  return [root](const fs::path& program, const std::vector<std::string>& args,
                std::chrono::milliseconds wait) -> std::expected<std::int32_t, std::string> {
    const std::string id = std::to_string(std::random_device{}());
    const auto folder = root / "elevate";
    {
      std::ofstream ask(folder / (id + ".part"));
      ask << program.string() << '\n';
      for (const auto& a : args) ask << a << '\n';
    }
    fs::rename(folder / (id + ".part"), folder / (id + ".ask"));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream done(folder / (id + ".done"));
      std::string answer;
      if (done && std::getline(done, answer)) {
        if (answer == "declined")
          return std::unexpected(std::string("Administrator permission was not given."));
        return std::stoi(answer);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::unexpected(std::string("the elevated copy did not finish in time"));
  };
}

std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
}

int link(const fs::path& root, const std::vector<std::string>& args) {
  use_root(root);
  auto transport = ps::pipe_transport(ps::protection_endpoint(kProduct), ps::Waits::for_this_process(),
                                      agent_elevator(root));
  auto link = ps::link::make_link(transport, true);
  std::printf("up: %s\n", link->is_up() ? "true" : "false");
  if (auto module = link->module_run("realtime")) std::printf("realtime running: %d\n", module->running);
  if (args.size() > 3) {
    // "@FILE" reads a line too long for a command line from the file.
    std::string line = args[3];
    if (line.starts_with('@')) {
      std::ifstream in(line.substr(1));
      std::getline(in, line);
    }
    auto request = ps::decode_request_line(line + "\n", 4 * ps::kRequestLimit);
    if (!request) {
      std::printf("not a request: %s\n", request.error().c_str());
      return 2;
    }
    auto answer = ps::client::request_value(*link, *request);
    if (answer) {
      const std::string text = app_lib::json::to_text(*answer);
      std::printf("answer: %s\n", text.size() > 200 ? (text.substr(0, 200) + "...").c_str() : text.c_str());
    } else {
      std::printf("error: %s\n", answer.error().c_str());
    }
  }
  std::printf("threads: %zu\n", thread_count());
  return 0;
}

int tool(const fs::path& root, const std::vector<std::string>& args) {
  use_root(root);
  app_lib::cli::ToolSetup setup;
  setup.transport = ps::pipe_transport(ps::protection_endpoint(kProduct), ps::Waits::for_this_process(),
                                       agent_elevator(root));
  auto arg = [&](std::size_t i) -> std::optional<std::string> {
    return i < args.size() ? std::optional<std::string>(args[i]) : std::nullopt;
  };
  if (args[3] == "web-protection") return app_lib::cli::web_protection(kProduct, arg(4), std::move(setup));
  return app_lib::cli::network_cutoff(kProduct, arg(4), arg(5), std::move(setup));
}

// Asks and never reads the answer, holding the connection for a while.
int deaf(const fs::path& root, const std::vector<std::string>& args) {
  use_root(root);
  auto opened = ps::client::open_pipe(ps::protection_endpoint(kProduct).protection_pipe, 5s);
  if (!opened) {
    std::printf("%s\n", opened.error().c_str());
    return 1;
  }
  const std::string line = args[3] + "\n";
  (void)opened->stream->write_all({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  std::printf("asked\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(std::stoul(args[4])));
  return 0;
}

// Status round trips from this many threads for this long: the count, and
// the median, 90th and 99th percentile of one round trip in microseconds.
// The system libraries named after them are loaded first, as the desktop app
// loads libraries at run time that the service never maps.
int bench(const fs::path& root, const std::vector<std::string>& args) {
  use_root(root);
  for (std::size_t i = 5; i < args.size(); ++i) {
    if (!::dlopen(args[i].c_str(), RTLD_LAZY | RTLD_LOCAL)) {
      std::fprintf(stderr, "%s cannot be loaded: %s\n", args[i].c_str(), ::dlerror());
      return 2;
    }
  }
  const auto clients = std::stoul(args[3]);
  const auto seconds = std::chrono::seconds(std::stoul(args[4]));
  auto transport = ps::pipe_transport(ps::protection_endpoint(kProduct));
  std::mutex mutex;
  std::vector<std::int64_t> all;
  std::atomic<std::uint64_t> failures{0};
  const auto end = std::chrono::steady_clock::now() + seconds;
  std::vector<std::thread> threads;
  for (unsigned long c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      std::vector<std::int64_t> mine;
      while (std::chrono::steady_clock::now() < end) {
        const auto t0 = std::chrono::steady_clock::now();
        auto reply = transport->send(ps::ops::Status{});
        const auto t1 = std::chrono::steady_clock::now();
        if (!reply || !std::holds_alternative<ps::Status>(reply->value)) {
          // The first failure's reason goes to the error output, so a run
          // with failures says why.
          if (failures++ == 0) {
            const std::string why = reply ? ps::encode_reply_line(*reply) : reply.error() + "\n";
            std::fprintf(stderr, "first failure: %s", why.c_str());
          }
          continue;
        }
        mine.push_back(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
      }
      std::lock_guard lock(mutex);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  std::sort(all.begin(), all.end());
  auto at = [&](double q) { return all.empty() ? 0 : all[static_cast<std::size_t>(q * (all.size() - 1))]; };
  std::printf("round_trips %zu\nfailures %llu\nseconds %lld\np50_us %lld\np90_us %lld\np99_us %lld\n",
              all.size(), static_cast<unsigned long long>(failures.load()),
              static_cast<long long>(seconds.count()), static_cast<long long>(at(0.5)),
              static_cast<long long>(at(0.9)), static_cast<long long>(at(0.99)));
  return failures.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 3 && args[1].starts_with("--protection-approve=")) {
    // The agent starts this copy as root with the asker's service folder.
    if (auto folder = app_lib::platform::env("CORVANTIS_SERVICE_RUNTIME_DIR"))
      use_root(fs::path(*folder).parent_path());
    return app_lib::cli::protection_approve(kProduct, args[1], args[2]);
  }
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: %s serve|link|tool|deaf|bench ROOT ...\n", argv[0]);
    return 2;
  }
  const fs::path root = args[2];
  if (args[1] == "serve") return serve(root, args);
  if (args[1] == "link") return link(root, args);
  if (args[1] == "tool" && args.size() > 3) return tool(root, args);
  if (args[1] == "deaf" && args.size() > 4) return deaf(root, args);
  if (args[1] == "bench" && args.size() > 4) return bench(root, args);
  std::fprintf(stderr, "usage: %s serve|link|tool|deaf|bench ROOT ...\n", argv[0]);
  return 2;
}
