#include "platform/process/hidden_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/system/paths.h"

namespace app_lib::hidden {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(200);
// Once the program has ended, its output is awaited until the deadline, but
// never less than this, so a program that ends just before the deadline is not
// cut short while the reader takes its last bytes.
constexpr auto kDrainGrace = std::chrono::seconds(1);

}  // namespace

std::optional<Output> run_with_timeout(Command command, std::chrono::nanoseconds limit, std::size_t most) {
  auto child = platform::ChildProcess::start(command);
  if (!child) return std::nullopt;

  std::promise<std::vector<std::uint8_t>> promise;
  std::future<std::vector<std::uint8_t>> collected = promise.get_future();
  std::thread reader;
  try {
    reader = std::thread([pipe = child->take_output(), promise = std::move(promise), most]() mutable {
      std::vector<std::uint8_t> bytes;
      try {
        if (auto all = pipe.read_up_to(most)) bytes = std::move(*all);
      } catch (...) {
        bytes.clear();
      }
      promise.set_value(std::move(bytes));
    });
  } catch (const std::exception&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::vector<std::uint8_t>> bytes;  // once the reader is done
  for (;;) {
    if (!bytes && collected.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      try {
        bytes = collected.get();
      } catch (...) {
        bytes.emplace();
      }
      reader.join();
      // The reader stopped past the most that is kept: the program is ended
      // now, whether it would have ended or not.
      if (bytes->size() > most) {
        child->kill_group();
        child->wait();
        bytes->resize(most);
        Output output;
        output.stdout_bytes = std::move(*bytes);
        output.cut_short = true;
        return output;
      }
    }
    auto status = child->exit_status();
    if (!status) break;
    if (*status) {
      if (!bytes) {
        auto drain_until = std::max(deadline, std::chrono::steady_clock::now() + kDrainGrace);
        if (collected.wait_until(drain_until) != std::future_status::ready) break;
        continue;  // the output is taken, and its size checked, above
      }
      child->wait();
      Output output;
      output.stdout_bytes = std::move(*bytes);
      output.status = **status;
      return output;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Woken early by the reader's end, so that an output past the most is
    // cut at once.
    if (bytes) {
      std::this_thread::sleep_for(kPoll);
    } else {
      (void)collected.wait_for(kPoll);
    }
  }

  child->kill_group();
  child->wait();
  // The reader ends by itself when the last holder of the pipe is gone.
  if (reader.joinable()) reader.detach();
  return std::nullopt;
}

std::string exit_code_text(std::int32_t status) {
  return status < 0 ? fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(status))
                    : fmt::format("exit code: {}", status);
}

std::filesystem::path tool_path(std::string_view file_name) {
  return platform::system_folder() / std::filesystem::path(std::string(file_name));
}

}  // namespace app_lib::hidden
