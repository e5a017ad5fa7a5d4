/*
 * Copies an installer into a private folder while hashing it, runs it from there as the leader of
 * its own process group, and finds programs still running from a folder. A caller holds first,
 * checks the digest, then runs; the run refuses to start when nothing is held. The held installer
 * owns the copy and removes it on release, on the next hold or when it is destroyed. The run polls
 * the child until it ends or the limit passes, and in both cases kills the group.
 */
#include "platform/packages/installer_run.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "base/digest.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "platform/fs/fd_linux.h"

extern char** environ;

namespace app_lib::platform::installer_run {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHoldBlock = 1 << 20;

std::string held_errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// Copies `from` to a new file `to` (made exclusively, mode 0700) and gives the
// SHA-256 of the bytes copied.
std::expected<std::string, std::string> copy_and_hash(const fs::path& from, const fs::path& to, bool hash) {
  const int in_fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in_fd < 0) return std::unexpected(held_errno_text(errno));
  fd::Owned in(in_fd);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(held_errno_text(errno));
  // The type is asked of the open descriptor, so the answer is about the very file that is read
  // below.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("the installer is not a regular file"));
  const int out_fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (out_fd < 0) return std::unexpected(held_errno_text(errno));
  fd::Owned out(out_fd);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("the digest could not start"));
  std::vector<unsigned char> buffer(kHoldBlock);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(held_errno_text(errno));
    }
    if (n == 0) break;
    // The same buffer is hashed and written, so the digest describes the copied bytes and not a
    // second reading of the source. With hash off the result is the digest of no bytes and says
    // nothing about the file.
    if (hash) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    if (!fd::write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)))
      return std::unexpected(held_errno_text(errno));
  }
  // The copy ends up readable and executable for its owner but not writable; setting the mode on
  // the descriptor also sidesteps the umask.
  if (::fchmod(out.get(), 0500) != 0 || ::fsync(out.get()) != 0)
    return std::unexpected(held_errno_text(errno));
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), sum.data(), &length) != 1)
    return std::unexpected(std::string("the digest could not finish"));
  return digest::hex_encode({sum.data(), length});
}

void end_group(pid_t pid) {
  // A negative id addresses the whole group, whose id equals the leader's pid. The guard matters:
  // 0 would hit the caller's own group, and -1 would turn into process group 1.
  if (pid > 0) ::kill(-pid, SIGKILL);
}

}  // namespace

std::expected<std::string, std::string> HeldInstaller::hold(const fs::path& installer) {
  release();
  const fs::path dir = folder_ / (".held-" + new_uuid());
  // mkdir fails on a name that exists, so a folder made by someone else is never taken over.
  if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(held_errno_text(errno));
  const fs::path copy = dir / installer.filename();
  auto digest = copy_and_hash(installer, copy, true);
  if (!digest) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return digest;
  }
  fs::path signature = installer;
  signature += ".p7s";
  std::error_code ec;
  // The link itself is examined, not its target, so a signature that is a symbolic link is passed
  // over like a missing one.
  if (fs::is_regular_file(fs::symlink_status(signature, ec))) {
    fs::path signature_copy = copy;
    signature_copy += ".p7s";
    (void)copy_and_hash(signature, signature_copy, false);
  }
  // The paths are set last, so held() becomes true only once the installer is copied in full.
  held_dir_ = dir;
  held_path_ = copy;
  return digest;
}

void HeldInstaller::release() {
  if (held_dir_.empty()) return;
  std::error_code ec;
  // Entries can be deleted only from a folder its owner may write to, so the rights are restored
  // first.
  fs::permissions(held_dir_, fs::perms::owner_all, ec);
  fs::remove_all(held_dir_, ec);
  held_dir_.clear();
  held_path_.clear();
}

std::expected<std::optional<std::int64_t>, std::string> run_held_installer(
    HeldInstaller& held, const fs::path& program, const std::vector<std::string>& args, RunLimits limits,
    const std::function<void(int pid)>& on_start) {
  if (!held.held()) return std::unexpected(std::string("the installer is not held"));

  const std::string folder = held.folder().string();
  std::vector<std::string> env_texts;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // The inherited entries are dropped because a program that finds a name twice usually takes
    // the first.
    if (entry.starts_with("TEMP=") || entry.starts_with("TMP=") || entry.starts_with("TMPDIR=")) continue;
    env_texts.emplace_back(entry);
  }
  env_texts.push_back("TEMP=" + folder);
  env_texts.push_back("TMP=" + folder);
  env_texts.push_back("TMPDIR=" + folder);
  std::vector<char*> envp;
  // The pointers are taken once the list is complete; a later push_back could move the strings and
  // leave them dangling. The argument list below follows the same order.
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program_text = program.string();
  std::vector<std::string> arg_texts;
  arg_texts.push_back(program_text);
  for (const auto& a : args) arg_texts.push_back(a);
  std::vector<char*> argv;
  for (auto& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child carries these out in the order added: the three streams go to the null device, every
  // higher descriptor is closed, then the working folder changes, all before the program starts.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  // Ignored signals and the signal mask survive the start of a new program, so both are reset
  // here; otherwise the installer would inherit this process's choices.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The group, defaults and mask set above take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself instead of setting errno.
  if (started != 0) return std::unexpected(held_errno_text(started));
  if (on_start) on_start(pid);

  const auto deadline = std::chrono::steady_clock::now() + limits.limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // Children it left behind work in the folder that is removed next.
      end_group(pid);
      if (WIFEXITED(status)) return std::optional<std::int64_t>(WEXITSTATUS(status));
      // An installer ended by signal 9 is reported as 137.
      if (WIFSIGNALED(status)) return std::optional<std::int64_t>(128 + WTERMSIG(status));
      return std::optional<std::int64_t>(-1);
    }
    if (done < 0 && errno != EINTR) {
      const std::string text = held_errno_text(errno);
      end_group(pid);
      return std::unexpected(text);
    }
    // This comes after the wait, so an installer that has ended reports its exit code even when
    // the limit has just passed.
    if (std::chrono::steady_clock::now() >= deadline) {
      end_group(pid);
      int ignored = 0;
      // The killed leader must still be waited for, or it would stay behind as a zombie.
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
      return std::optional<std::int64_t>();
    }
    std::this_thread::sleep_for(limits.poll);
  }
}

std::vector<std::string> running_from_folder(std::string_view folder) {
  std::string base = text::lower_case(folder);
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  std::vector<std::string> out;
  // Four characters is the shortest folder accepted, such as "/opt"; the empty text and the root,
  // stripped to nothing, stop here.
  if (base.size() < 4) return out;
  const std::string prefix = base + "/";
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const fs::path image = fs::read_symlink(it->path() / "exe", link_ec);
    // The link cannot be read for kernel threads, for processes that have just ended or for those
    // this account may not inspect; they are skipped.
    if (link_ec) continue;
    std::string image_text = image.string();
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux adds this mark when the running file was removed or replaced, as an update does;
    // without the cut the name would be reported with it.
    if (image_text.ends_with(kDeleted)) image_text.resize(image_text.size() - kDeleted.size());
    if (!text::lower_case(image_text).starts_with(prefix)) continue;
    const std::string file = fs::path(image_text).filename().string();
    bool seen = false;
    for (const auto& known : out) seen = seen || text::equal_ignoring_ascii_case(known, file);
    if (!seen) out.push_back(file);
  }
  return out;
}

}  // namespace app_lib::platform::installer_run
