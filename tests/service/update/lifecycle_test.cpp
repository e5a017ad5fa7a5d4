// The background service's life: the program-folder rule, the service body's
// order and stop with its parts replaced, and the real program started as
// `--update-service` in a temporary root, asked through the command-line
// tool's pipe transport and stopped with SIGTERM.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/system/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/service/service_log.h"
#include "service/update/lifecycle.h"
#include "support/login_session.h"
#include "support/service_logs.h"
#include "support/temp_folder.h"
#include "support/temp_root.h"

namespace app_lib::update_service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LifecycleProgramFolder, ExecutableMustLieInsideTheFolder) {
  struct Case {
    std::string_view exe;
    std::string_view folder;
    bool inside;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Corvantis\\corvantis.exe", "C:\\Program Files", true},
      {"c:\\program files\\corvantis\\corvantis.exe", "C:\\PROGRAM FILES", true},
      {"C:\\Program Files\\Corvantis\\corvantis.exe", "C:\\Program Files\\\\", true},
      {"\\\\?\\C:\\Program Files\\Corvantis\\corvantis.exe", "\\\\?\\C:\\Program Files", true},
      {"C:\\Program Files", "C:\\Program Files", false},
      {"C:\\Program Files\\", "C:\\Program Files", false},
      {"C:\\Program Files Evil\\corvantis.exe", "C:\\Program Files", false},
      {"C:\\Users\\ann\\Downloads\\corvantis.exe", "C:\\Program Files", false},
      {"/usr/lib/corvantis/corvantis", "/usr/lib", true},
      {"/usr/lib/corvantis/corvantis", "/usr/lib/", true},
      {"/usr/library/corvantis", "/usr/lib", false},
      {"/tmp/corvantis", "/usr/lib", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(in_program_folder(c.exe, c.folder), c.inside) << c.exe << " in " << c.folder;
}

class LifecycleRoot : public ::testing::Test {
 protected:
  std::string update_log() {
    std::ifstream in(temp_ / "data" / std::string(kLogFileName));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  test_support::TempFolder temp_;
  test_support::InTempRoot root_{temp_.path()};
  test_support::ServiceLogsUndone logs_;
};

TEST_F(LifecycleRoot, BodyOutsideTheProgramFolderStartsNothing) {
  bool host_started = false;
  bool pipe_served = false;
  ServiceParts parts;
  parts.executable = [] { return std::expected<fs::path, std::string>(fs::path("/tmp/x/corvantis")); };
  parts.program_folder = [] { return std::expected<std::string, std::string>("/usr/lib"); };
  parts.start_host = [&](auto) {
    host_started = true;
    return std::shared_ptr<protection_service::host::ProtectionHost>();
  };
  parts.serve_update_pipe = [&](const ServiceConfig&, const fs::path&, const StopSignal&) {
    pipe_served = true;
    return std::expected<void, std::string>();
  };
  StopSignal stop;
  auto body = service_body({"Corvantis", "1.0"}, stop, nullptr, parts);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "/tmp/x/corvantis is not in the program's folder /usr/lib, so it does not serve");
  EXPECT_FALSE(host_started);
  EXPECT_FALSE(pipe_served);
}

TEST_F(LifecycleRoot, BodyRunsUntilTheStopAndThenStopsTheHost) {
  std::shared_ptr<protection_service::host::ProtectionHost> started;
  std::shared_ptr<protection_service::host::WakeSignal> handed;
  ServiceParts parts;
  parts.executable = [] {
    return std::expected<fs::path, std::string>(fs::path("/usr/lib/corvantis/corvantis"));
  };
  parts.program_folder = [] { return std::expected<std::string, std::string>("/usr/lib"); };
  parts.start_host = [&](std::shared_ptr<protection_service::host::WakeSignal> sessions) {
    handed = sessions;
    protection_service::host::StartInputs in;
    in.data_folder_source = protection_service::host::service_data_folder;
    in.wake = sessions;
    started = protection_service::host::start(std::move(in));
    return started;
  };
  fs::path updating_from;
  parts.start_updating_by_itself = [&](const ServiceConfig&, const fs::path& folder, const auto&,
                                       const auto&) { updating_from = folder; };
  StopSignal stop;
  auto sessions = std::make_shared<protection_service::host::WakeSignal>();
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.send();
  });
  auto body = service_body({"Corvantis", "1.0"}, stop, sessions, parts);
  stopper.join();
  EXPECT_TRUE(body) << body.error();
  ASSERT_TRUE(started) << update_log();
  EXPECT_EQ(handed, sessions);
  EXPECT_EQ(updating_from, fs::path("/usr/lib/corvantis"));
  EXPECT_TRUE(started->stopping.load());
  EXPECT_NE(update_log().find("stopping"), std::string::npos) << update_log();
}

// The program itself as the service, as the service manager would start it.
class LifecycleProcess : public LifecycleRoot {
 protected:
  struct Finished {
    int code = -1;
    std::string out;
  };

  std::vector<std::string> with_env(std::vector<std::string> command) {
    std::vector<std::string> full = {"/usr/bin/env",
                                     "CORVANTIS_DATA_DIR=" + (temp_ / "data").string(),
                                     "CORVANTIS_PLATFORM_ROOT=" + (temp_ / "data" / "platform").string(),
                                     "CORVANTIS_TOOLS_DIR=" + (temp_ / "tools").string(),
                                     "CORVANTIS_SERVICE_RUNTIME_DIR=" + (temp_ / "run").string(),
                                     "CORVANTIS_RUNTIME_DIR=" + (temp_ / "run-person").string(),
                                     "CORVANTIS_APP_DATA_DIR=" + (temp_ / "app").string(),
                                     "CORVANTIS_USER_CONFIG_DIR=" + (temp_ / "config").string()};
    // The callers it starts are in a signed-in session, as the kernel counts it.
    EXPECT_TRUE(test_support::enter_login_session(0)) << "no login session could be started";
    full.insert(full.end(), command.begin(), command.end());
    return full;
  }

  static std::expected<platform::ChildProcess, std::string> launch(const std::vector<std::string>& command) {
    return platform::ChildProcess::start(
        {.program = command.front(), .args = {command.begin() + 1, command.end()}});
  }

  // Waits for the process to end, at most `limit`; -1 when it did not.
  static int ended_within(platform::ChildProcess& child, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      auto status = child.exit_status();
      if (!status) return -1;
      if (*status) {
        child.wait();
        return **status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  static Finished finish(const std::vector<std::string>& command) {
    auto child = launch(command);
    if (!child) return {-1, child.error()};
    auto output = child->take_output();
    auto bytes = output.read_all();
    Finished done;
    if (bytes) done.out.assign(bytes->begin(), bytes->end());
    done.code = ended_within(*child, 120s);
    return done;
  }

  void record_program_folder(const fs::path& folder) {
    auto key = platform::registry::create_key(platform::registry::Hive::LocalMachine, kCurrentVersionKey);
    ASSERT_TRUE(key) << key.error().display();
    ASSERT_TRUE(key->set_string(kProgramFilesValue, folder.string()));
  }

  test_support::LeavesLoginSession session_;
};

TEST_F(LifecycleProcess, ServiceAnswersOnItsPipeAndStopsOnSigterm) {
  const fs::path program = CORVANTIS_PROGRAM;
  record_program_folder(program.parent_path());
  auto service = launch(with_env({program.string(), "--update-service"}));
  ASSERT_TRUE(service) << service.error();

  // The tool goes through the same transport as the desktop app's link.
  Finished asked;
  const auto give_up = std::chrono::steady_clock::now() + 90s;
  do {
    asked = finish(with_env({program.string(), "--network-cutoff", "status"}));
    if (asked.code == 0) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < give_up);
  // The service answers the cut-off's status: this computer is not cut off.
  EXPECT_EQ(asked.code, 0) << asked.out;
  EXPECT_NE(asked.out.find("\"on\": false"), std::string::npos) << asked.out << update_log();
  EXPECT_TRUE(fs::exists(temp_ / "run" / "services" / "CorvantisUpdate.pid"));

  auto killed = finish({"/bin/kill", "-TERM", std::to_string(service->pid())});
  EXPECT_EQ(killed.code, 0) << killed.out;
  EXPECT_EQ(ended_within(*service, 60s), 0) << update_log();
  EXPECT_NE(update_log().find("stopping"), std::string::npos) << update_log();
  EXPECT_EQ(update_log().find("did not stop in time"), std::string::npos) << update_log();
  EXPECT_FALSE(fs::exists(temp_ / "run" / "services" / "CorvantisUpdate.pid"));
  EXPECT_TRUE(fs::exists(temp_ / "data" / "service" / "protection.log"));
}

TEST_F(LifecycleProcess, CopyOutsideTheProgramFolderEndsWithoutServing) {
  const fs::path program = CORVANTIS_PROGRAM;
  // Its standard error joins the output read here.
  auto command = with_env({program.string(), "--update-service"});
  command.insert(command.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
  auto ran = finish(command);
  // The reason is said where the one who started it sees it, and in the log.
  const std::string reason = "stopped: " + program.string() + " is not in the program's folder ";
  EXPECT_EQ(ran.code, 1) << ran.out;
  EXPECT_NE(ran.out.find(reason), std::string::npos) << ran.out;
  EXPECT_NE(update_log().find(reason), std::string::npos) << update_log();
  EXPECT_FALSE(fs::exists(temp_ / "data" / "service"));
}

TEST_F(LifecycleProcess, ARunnerStartedByHandEndsAtOnceAndTouchesNothing) {
  const fs::path program = CORVANTIS_PROGRAM;
  const fs::path job = temp_ / "CorvantisUpdate-by-hand";
  fs::create_directories(job / "tmp");
  {
    std::ofstream(job / "setup.exe") << "not a package";
    std::ofstream(job / "job.json") << R"({"version":"9.9.9","signature":"","app_exe":"x","wait_pid":0,"session":0})";
  }
  // Started from its own build folder, not the job's: it ends with 0 at once.
  for (const auto& args : {std::vector<std::string>{program.string(), "--update-runner", job.string()},
                           std::vector<std::string>{program.string(), "--update-runner"}}) {
    const auto ran = finish(with_env(args));
    EXPECT_EQ(ran.code, 0) << ran.out;
    EXPECT_EQ(ran.out, "");
  }
  EXPECT_TRUE(fs::exists(job / "setup.exe"));
  EXPECT_TRUE(fs::exists(job / "job.json"));
  EXPECT_EQ(update_log().find("runner:"), std::string::npos) << update_log();
}

}  // namespace
}  // namespace app_lib::update_service
