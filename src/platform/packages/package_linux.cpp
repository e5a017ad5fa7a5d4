/*
 * Names and recognises Debian package files, and starts apt-get on one as a detached process whose
 * end is polled later. start_install builds the command and a fixed environment, start_detached
 * forks, and the child sends a failed start back through a pipe. On success the caller gets a
 * RunningInstall around the pid. Its exit_status has to be called until it gives a code, because
 * that call is also what reaps the child.
 */
#include "platform/packages/package.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs/fd_linux.h"

namespace app_lib::platform::package {

// Lowers ASCII letters only, so the result does not depend on the locale and other bytes stay as
// they are.
std::string package_name(std::string_view product) {
  std::string name(product);
  std::ranges::transform(name, name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return name;
}

// Product "App" at version "1.2.0" gives "app_1.2.0_", then the architecture and ".deb".
std::string installer_file_name(std::string_view product, std::string_view version) {
  return package_name(product) + "_" + std::string(version) + "_" + std::string(kPackageArchitecture) +
         ".deb";
}

bool looks_like_installer(std::span<const std::uint8_t> bytes) {
  // A Debian package is an ar archive whose first member is "debian-binary".
  constexpr std::string_view kStart = "!<arch>\ndebian-binary";
  // Needed before the compare, which reads as many bytes as kStart has (21) without looking at the
  // end of the input.
  if (bytes.size() < kStart.size()) return false;
  return std::equal(kStart.begin(), kStart.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The leading "./" makes apt-get take the argument as a file rather than a package name. It is
// relative, so it holds only with job_folder as the working folder. The confold option keeps
// changed configuration files without a question, which nobody could answer with input from
// /dev/null.
ProcessCommand runner_install(const std::filesystem::path& job_folder, std::string_view installer_name) {
  ProcessCommand command;
  command.program = "/usr/bin/apt-get";
  command.args = {"install",
                  "--yes",
                  "--no-install-recommends",
                  "-o",
                  "APT::Sandbox::User=root",
                  "-o",
                  "Dpkg::Options::=--force-confold",
                  "-o",
                  "Dpkg::Use-Pty=0",
                  "./tmp/" + std::string(installer_name)};
  command.working_folder = job_folder;
  return command;
}

std::expected<std::optional<int>, std::string> RunningInstall::exit_status() {
  // A process can be reaped only once, so the code is kept and later calls answer from it instead
  // of failing in waitpid.
  if (ended_) return ended_;
  if (pid_ <= 0) return std::unexpected(std::string("no installer was started"));
  int status = 0;
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (got == 0) return std::optional<int>{};
  if (WIFEXITED(status)) {
    ended_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell's convention for a death by signal: signal 9 gives 137.
    ended_ = 128 + WTERMSIG(status);
  } else {
    return std::optional<int>{};
  }
  return ended_;
}

std::expected<RunningInstall, std::string> start_detached(const ProcessCommand& command,
                                                          const std::vector<std::string>& environment) {
  // Everything the child needs is prepared before the fork.
  const std::string program = command.program.string();
  // argv and envp point into the strings of args and env, so neither vector may change once the
  // pointers are taken.
  std::vector<std::string> args{program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string folder = command.working_folder ? command.working_folder->string() : std::string();
  int report[2];
  // Close-on-exec makes the pipe tell the outcome: a successful execve closes the child's end and
  // the parent reads nothing, a failure sends the errno.
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Kept at once, since the closes may overwrite errno.
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string(std::strerror(error)));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // If a standard descriptor was closed before, open may return 0, 1 or 2 itself, and that one
      // has to stay open.
      if (null > 2) ::close(null);
    }
    fd::close_above_stderr_on_exec();
    int error = 0;
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
      error = errno;
    } else {
      ::execve(program.c_str(), argv.data(), envp.data());
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A whole int means the child never became the program. It exits right after writing, so this
  // blocking wait is short and leaves no zombie.
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::unexpected(fmt::format("{}: {}", program, std::strerror(error)));
  }
  return RunningInstall(pid);
}

std::expected<RunningInstall, std::string> start_install(const std::filesystem::path& job_folder,
                                                         std::string_view installer_name) {
  // Temporary files go into the job's own folder; the listed variables are the child's whole
  // environment.
  const std::string tmp = (job_folder / "tmp").string();
  return start_detached(runner_install(job_folder, installer_name),
                        {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive",
                         "APT_LISTCHANGES_FRONTEND=none", "LANG=C.UTF-8", "TMPDIR=" + tmp, "TMP=" + tmp,
                         "TEMP=" + tmp});
}

}  // namespace app_lib::platform::package
