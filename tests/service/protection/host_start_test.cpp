// The protection host in a temporary root: it starts with its engines in its
// own data folder, its pipe answers with the host's dispatcher, which serves
// every request kind with every hook wired in, its loops run and stop, and a
// start that cannot resolve its data folder leaves no host.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/pipe/pipe_settings.h"
#include "net/pipe/transport.h"
#include "platform/net/socket_mark.h"
#include "platform/system/paths.h"
#include "platform/service/service_log.h"
#include "platform/process/session_processes.h"
#include "service/protection/dispatch.h"
#include "service/protection/host_dispatch.h"
#include "store/db/database.h"
#include "support/service_logs.h"
#include "support/temp_folder.h"
#include "support/temp_root.h"

namespace app_lib::protection_service::host {
namespace {

using namespace std::chrono_literals;

class NoSessions final : public UserSessions {
 public:
  std::vector<SignedInSession> signed_in_sessions() override { return {}; }
  std::vector<std::uint32_t> app_sessions() override { return {}; }
  std::vector<UserProfile> user_profiles() override { return {}; }
  std::expected<void, std::string> open_app_in_session(std::uint32_t) override {
    return std::unexpected(std::string("not here"));
  }
  std::expected<std::string, std::string> account_name(const std::string&) override {
    return std::unexpected(std::string("not here"));
  }
};

class HostStart : public ::testing::Test {
 protected:
  StartInputs inputs() {
    StartInputs in;
    in.data_folder_source = service_data_folder;
    in.sessions = std::make_shared<NoSessions>();
    in.timings = {10ms, 20ms, 20ms};
    return in;
  }

  std::string update_log() {
    std::ifstream in(temp_ / "data" / std::string(update_service::kLogFileName));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test_support::TempFolder temp_;
  test_support::InTempRoot root_{temp_.path()};
  test_support::ServiceLogsUndone logs_;
};

TEST_F(HostStart, StartsInItsOwnDataFolderAnswersOnItsPipeAndStops) {
  auto host = start(inputs());
  ASSERT_TRUE(host) << update_log();
  EXPECT_EQ(host->data_folder, temp_ / "data" / "service");
  EXPECT_TRUE(std::filesystem::exists(temp_ / "data" / "service" / std::string(db::kDatabaseFileName)));
  ASSERT_TRUE(host->database && host->vault && host->file_cache && host->rules && host->model &&
              host->app_state);
  EXPECT_TRUE(host->findings.reader_running.load());
  EXPECT_GE(host->threads_running.load(), 3);
  // The start wires the network cut-off in: its engine, its order in force
  // and the end of an expired one, which the host's checks ask.
  EXPECT_TRUE(host->cutoff && host->cutoff_order && host->end_expired_cutoff);
  // Its connections carry the service's mark while it runs.
  EXPECT_TRUE(platform::socket_mark::marking_own_sockets());
  // The service's folder is the service account's alone.
  const auto perms = std::filesystem::status(host->data_folder).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  const auto settings = pipe::pipe_settings("Corvantis");
  auto server = pipe::serve(settings.protection_pipe, make_dispatcher(*host));
  ASSERT_TRUE(server) << server.error();
  auto reply = client::send_on_pipe(settings.protection_pipe, platform::processes::current_pid(),
                                    ops::NetworkCutoff{}, Waits{},
                                    platform::local_pipe::open(settings.protection_pipe));
  ASSERT_TRUE(reply) << reply.error();
  // This test runs in no signed-in session, so the pipe's own caller check
  // may answer before the dispatcher does; either way the pipe answers.
  EXPECT_TRUE(std::holds_alternative<reply::Refused>(reply->value)) << reply_debug(*reply);
  server->reset();

  EXPECT_TRUE(stop_protection(host, 5s));
  EXPECT_TRUE(host->stopping.load());
  EXPECT_FALSE(platform::socket_mark::marking_own_sockets());
  EXPECT_TRUE(wait_for_threads(*host, 10s));
  EXPECT_FALSE(host->findings.reader_running.load());
}

TEST_F(HostStart, DispatcherAnswersWithTheHostsEnginesAndKeepsTheAdministratorRule) {
  auto host = build(inputs());
  ASSERT_TRUE(host) << host.error();
  auto dispatcher = make_dispatcher(**host);
  // What the dispatcher's parts share with the host's tasks: the company
  // report's state, the locate question's slot and the monitors' stop.
  EXPECT_TRUE((*host)->fleet && (*host)->locate_slot && (*host)->stop_monitors);
  const Caller person{"S-1-22-1-1000", 2, false, 10};
  const Reply status = dispatcher(ops::Status{}, person);
  EXPECT_TRUE(std::holds_alternative<Status>(status.value)) << reply_debug(status);
  const Reply rules = dispatcher(ops::RuleCount{}, person);
  EXPECT_TRUE(std::holds_alternative<reply::Data>(rules.value)) << reply_debug(rules);
  // A host whose background has not started has no cut-off in force.
  const Reply cutoff = dispatcher(ops::NetworkCutoff{}, person);
  ASSERT_TRUE(std::holds_alternative<reply::Data>(cutoff.value)) << reply_debug(cutoff);
  EXPECT_EQ(std::get<reply::Data>(cutoff.value).data.at("on"), false);
  const Reply trial = dispatcher(ops::NetworkCutoffTrial{}, Caller{"S-1-5-18", 2, true, 10});
  ASSERT_TRUE(std::holds_alternative<reply::Refused>(trial.value)) << reply_debug(trial);
  EXPECT_EQ(std::get<reply::Refused>(trial.value).reason, "A trial cut-off is for test builds only.");
  const Reply switch_off = dispatcher(ops::Module{"realtime", false}, person);
  EXPECT_TRUE(std::holds_alternative<reply::NeedsAdmin>(switch_off.value)) << reply_debug(switch_off);
  // The dispatcher started the host's monitors and tasks: they stop with it.
  EXPECT_TRUE(stop_protection(*host, 5s));
  EXPECT_TRUE(wait_for_threads(**host, 10s));
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// What the assembled service serves, read without firing a request: every
// request kind has its handler and every hook its handlers read is wired in,
// or, where its empty form is the system's own reading or step, left empty so
// that the system answers.
TEST_F(HostStart, TheAssembledServiceServesEveryRequestAndWiresEveryHook) {
  auto host = build(inputs());
  ASSERT_TRUE(host) << host.error();
  const std::shared_ptr<DispatchParts> parts = dispatch_parts_of(**host);
  const Unserved left = unserved_of(*parts);
  EXPECT_TRUE(left.ops.empty()) << "requests with no handler: " << listed(left.ops);
  EXPECT_TRUE(left.hooks.empty()) << "hooks left empty: " << listed(left.hooks);

  const std::vector<WiredHook> hooks = hooks_of(*parts);
  for (const char* system_form : {"flush_dns", "clock", "zone", "device.memory_test", "device.needs_check"}) {
    const auto hook = std::find_if(hooks.begin(), hooks.end(), [&](const WiredHook& h) { return h.name == system_form; });
    ASSERT_NE(hook, hooks.end()) << system_form;
    EXPECT_TRUE(hook->system_when_empty) << system_form;
    EXPECT_FALSE(hook->set) << system_form << " answers with a stand-in, not the system";
  }

  // A handler or a hook taken out shows by name.
  parts->more_handlers.erase("firewall_change");
  parts->more_handlers["usage_net"] = nullptr;
  parts->status = nullptr;
  parts->family_hooks.push_back({"fleet.enroll", false});
  const Unserved taken_out = unserved_of(*parts);
  EXPECT_EQ(taken_out.ops, (std::vector<std::string>{"usage_net", "firewall_change"}));
  EXPECT_EQ(taken_out.hooks, (std::vector<std::string>{"status", "fleet.enroll"}));

  EXPECT_TRUE(stop_protection(*host, 5s));
  EXPECT_TRUE(wait_for_threads(**host, 10s));
}

TEST_F(HostStart, NoDataFolderLeavesNoHostAndSaysWhy) {
  auto in = inputs();
  in.data_folder_source = [] {
    return std::expected<std::filesystem::path, std::string>(
        std::unexpected(std::string("no ProgramData folder is known")));
  };
  EXPECT_EQ(start(std::move(in)), nullptr);
  EXPECT_NE(update_log().find("protection did not start: no ProgramData folder is known"), std::string::npos)
      << update_log();
  EXPECT_FALSE(platform::socket_mark::marking_own_sockets());
}

TEST_F(HostStart, StopIsToldWhenTheMonitorsTakeTooLong) {
  auto host = build(inputs());
  ASSERT_TRUE(host) << host.error();
  auto release = std::make_shared<std::atomic<bool>>(false);
  (*host)->stop_monitors = [release] {
    while (!release->load()) std::this_thread::sleep_for(5ms);
  };
  EXPECT_FALSE(stop_protection(*host, 50ms));
  EXPECT_NE(update_log().find(std::string(kNotStoppedInTime)), std::string::npos) << update_log();
  release->store(true);
}

}  // namespace
}  // namespace app_lib::protection_service::host
