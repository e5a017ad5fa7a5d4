// A helper program that this process talks to over the helper's standard
// input and output, started with only the environment it is given and, when
// one is named, as another account: the window of a check that runs as the
// administrator is drawn by such a helper, so that nothing of the caller's
// environment (modules, library paths, themes) is loaded as root.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform {

struct HelperCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  // The helper's whole environment, NAME=VALUE each.
  std::vector<std::string> environment;
  // The account the helper runs as (its groups with it); this process's own
  // when none.
  std::optional<std::uint32_t> account;
};

// A started helper. Its standard error goes to the null device and no other
// descriptor of this process reaches it; it leads a process group of its own.
// Dropping it ends the group and reaps it.
class TalkingChild {
 public:
  static std::expected<TalkingChild, std::string> start(const HelperCommand& command);
  TalkingChild(TalkingChild&& other) noexcept;
  TalkingChild& operator=(TalkingChild&& other) = delete;
  TalkingChild(const TalkingChild&) = delete;
  TalkingChild& operator=(const TalkingChild&) = delete;
  ~TalkingChild();

  // Writes the text whole to the helper's standard input; false when the
  // helper no longer reads.
  bool write(std::string_view text);
  // The next line the helper writes, without its line feed: none at the end
  // of its output, at the deadline, or past `most` bytes without a line feed.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline, std::size_t most);
  // Ends the helper's group (when it still runs) and reaps it.
  void end();

 private:
  TalkingChild(int pid, int to_helper, int from_helper) : pid_(pid), to_(to_helper), from_(from_helper) {}
  int pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

// The few variables of this process's environment by which a window reaches
// its display: DISPLAY, WAYLAND_DISPLAY, and XAUTHORITY when it is an
// absolute path; NAME=VALUE each.
std::vector<std::string> display_environment();

// The account signed in to this process's login session
// (`sessions::session_person`); none outside every session, or for root's own.
std::optional<std::uint32_t> session_account();

// An account's own settings for a helper: HOME, USER and LOGNAME from the
// account database, a plain PATH, and, when the account has its runtime
// folder (/run/user/UID, its own), XDG_RUNTIME_DIR and its session bus. The
// account of this process when none is named.
std::vector<std::string> account_environment(std::optional<std::uint32_t> account);

}  // namespace app_lib::platform
