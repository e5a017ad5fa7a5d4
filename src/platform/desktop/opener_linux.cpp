#include "platform/desktop/opener.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/system/paths.h"
#include "platform/process/process.h"
#include "platform/process/thread.h"

namespace app_lib::platform::opener {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
// How long open_folder waits for the opener's answer.
constexpr auto kAnswerWait = std::chrono::seconds(5);

std::mutex program_mutex;
std::optional<std::filesystem::path> chosen_program;

std::filesystem::path search_path(std::string_view name) {
  auto path_list = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::string_view rest(path_list);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::filesystem::path("/usr/bin") / name;
}

// Reads what the opener and anything it started write, to the end, so that a
// file manager that inherited the output never writes into a closed pipe.
void drain(OutputPipe output) {
  auto owned = std::make_shared<OutputPipe>(std::move(output));
  (void)thread::spawn_detached("opener-output", [owned] { (void)owned->read_all(); });
}

// Reaps the opener once it ends, on a thread of its own, so that neither it nor
// what it started is ever stopped.
void let_run(ChildProcess child) {
  auto owned = std::make_shared<ChildProcess>(std::move(child));
  auto started = thread::spawn_detached("opener", [owned] {
    OutputPipe output = owned->take_output();
    for (;;) {
      auto status = owned->exit_status();
      if (!status || *status) break;
      std::this_thread::sleep_for(kPoll);
    }
    owned->wait();
    (void)output.read_all();
  });
  // Without a thread the opener is left running unreaped rather than ended or
  // waited for here.
  if (!started) new std::shared_ptr<ChildProcess>(std::move(owned));
}

std::expected<ChildProcess, std::string> start_opener(const std::filesystem::path& target) {
  ProcessCommand command;
  command.program = program();
  command.args.push_back(target.string());
  command.creation_flags = kCreateNoWindow;
  return ChildProcess::start(command);
}

}  // namespace

void set_program(std::optional<std::filesystem::path> program) {
  std::lock_guard lock(program_mutex);
  chosen_program = std::move(program);
}

std::filesystem::path program() {
  std::lock_guard lock(program_mutex);
  if (chosen_program) return *chosen_program;
  return search_path("xdg-open");
}

// The desktop's opener has no way to pick a file out, so the folder that holds
// it is opened.
std::expected<void, std::string> show_file(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = file;
  auto child = start_opener(folder);
  if (!child) return std::unexpected(child.error());
  let_run(std::move(*child));
  return {};
}

std::expected<void, FolderFailure> open_folder(const std::filesystem::path& folder) {
  auto child = start_opener(folder);
  if (!child) return std::unexpected(FolderFailure{});
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  for (;;) {
    auto status = child->exit_status();
    if (!status) {
      child->wait();
      return std::unexpected(FolderFailure{});
    }
    if (*status) {
      child->wait();
      drain(child->take_output());
      if (**status == 0) return {};
      return std::unexpected(FolderFailure{**status});
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  let_run(std::move(*child));
  return {};
}

}  // namespace app_lib::platform::opener
