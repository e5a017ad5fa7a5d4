// Running a downloaded installer: from a copy that nobody else can change
// between its check and its start, without a window, with its temporary files
// in its own folder and a time limit; and which programs run from an app's
// install folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::platform::installer_run {

// The installer of one update run. Holding it copies the file (and its
// signature beside it, "<file>.p7s", when there is one) into a folder of its
// own inside the run's folder that only this account can use, and takes the
// digest of the copy's bytes: the copy is what is checked and what runs, so
// a change to the downloaded file after the check changes nothing.
class HeldInstaller {
 public:
  explicit HeldInstaller(std::filesystem::path folder) : folder_(std::move(folder)) {}
  HeldInstaller(const HeldInstaller&) = delete;
  HeldInstaller& operator=(const HeldInstaller&) = delete;
  ~HeldInstaller() { release(); }

  // The SHA-256 of the installer as 64 lower-case hex digits, or the error's
  // text (the file cannot be opened, is not a regular file, a read fails).
  // A copy held before is let go, also when this one fails.
  std::expected<std::string, std::string> hold(const std::filesystem::path& installer);

  bool held() const { return !held_path_.empty(); }
  // The held copy; empty while nothing is held.
  const std::filesystem::path& held_path() const { return held_path_; }
  // The run's folder: its working folder and its TEMP.
  const std::filesystem::path& folder() const { return folder_; }
  // Removes the held copy.
  void release();

 private:
  std::filesystem::path folder_;
  std::filesystem::path held_dir_;
  std::filesystem::path held_path_;
};

struct RunLimits {
  std::chrono::milliseconds limit{std::chrono::minutes(30)};
  std::chrono::milliseconds poll{500};
};

// Starts `program` (the held copy, or msiexec with the copy among its
// arguments) with the arguments as they are, no shell, standard streams on
// the null device, TEMP, TMP and TMPDIR set to the held installer's folder,
// which is also the working folder, in a process group of its own.
// Answers the exit code; none when the limit passed. Either way whatever is
// still running in the installer's process group (the installer past its
// limit, children it left behind) is ended before the answer, since the
// folder it works in is removed afterwards. Fails with "the installer is not
// held" without a held copy, or with the system's text when it cannot start.
std::expected<std::optional<std::int64_t>, std::string> run_held_installer(
    HeldInstaller& held, const std::filesystem::path& program, const std::vector<std::string>& args,
    RunLimits limits, const std::function<void(int pid)>& on_start = {});

// The file names of running programs whose image lies inside `folder` (a
// sub-folder counts, a sibling folder whose name begins with it does not),
// each once, ignoring ASCII case; none for an empty folder or the root.
std::vector<std::string> running_from_folder(std::string_view folder);

}  // namespace app_lib::platform::installer_run
