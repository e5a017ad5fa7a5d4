#include "platform/devices/camera_use.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "base/digest.h"

namespace app_lib::platform::camera {

namespace {

namespace fs = std::filesystem;

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "video0" is a camera; "snd/pcmC0D0c" a sound capture device.
std::optional<Device> device_below(std::string_view rest) {
  if (rest.starts_with("video") && is_digits(rest.substr(5))) return Device::Camera;
  if (rest.starts_with("snd/pcmC") && rest.ends_with("c")) return Device::Microphone;
  return std::nullopt;
}

std::string md5_hex_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return {};
  std::string out;
  if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1) {
    std::array<char, 1 << 16> buffer{};
    bool ok = true;
    while (ok && (in.read(buffer.data(), buffer.size()) || in.gcount() > 0))
      ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount())) == 1;
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (ok && !in.bad() && EVP_DigestFinal_ex(ctx, sum, &size) == 1) out = digest::hex_encode({sum, size});
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

// The spellings under which the package database may list a file on a
// system whose /bin, /sbin and /lib are links into /usr.
std::vector<std::string> listed_spellings(const std::string& path) {
  std::vector<std::string> out{path};
  for (std::string_view top : {"/bin/", "/sbin/", "/lib/", "/lib64/"}) {
    if (path.starts_with(top)) out.push_back("/usr" + path);
    if (path.starts_with("/usr" + std::string(top))) out.push_back(path.substr(4));
  }
  return out;
}

bool lists_line(const std::string& text, const std::vector<std::string>& wanted) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) return true;
  return false;
}

// The recorded MD5 of one of the spellings in "<package>.md5sums".
std::string recorded_md5(const fs::path& sums, const std::vector<std::string>& spellings) {
  auto text = read_small_text(sums, 16 << 20);
  if (!text) return {};
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto gap = line.find("  ");
    if (gap == std::string::npos) continue;
    const std::string listed = "/" + line.substr(gap + 2);
    if (std::find(spellings.begin(), spellings.end(), listed) != spellings.end()) {
      std::string md5 = line.substr(0, gap);
      for (auto& c : md5) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return md5;
    }
  }
  return {};
}

std::string maintainer_of(const SystemTree& tree, std::string_view package) {
  auto status = read_small_text(tree.dpkg / "status", 64 << 20);
  if (!status) return {};
  const auto name = package.substr(0, package.find(':'));
  std::istringstream lines(*status);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      inside = false;
    } else if (line.starts_with("Package: ")) {
      inside = line.substr(9) == name;
    } else if (inside && line.starts_with("Maintainer: ")) {
      auto who = line.substr(12);
      who = who.substr(0, who.find('<'));
      while (!who.empty() && who.back() == ' ') who.pop_back();
      return who;
    }
  }
  return {};
}

}  // namespace

std::optional<Device> capture_device_of(const SystemTree& tree, const std::string& target) {
  for (const std::string& prefix : {tree.dev.string() + "/", std::string("/dev/")}) {
    if (target.starts_with(prefix)) return device_below(std::string_view(target).substr(prefix.size()));
  }
  return std::nullopt;
}

std::vector<DeviceUser> device_users(const SystemTree& tree) {
  std::vector<DeviceUser> out;
  std::error_code ec;
  for (fs::directory_iterator it(tree.proc, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!is_digits(name)) continue;
    std::uint32_t pid = 0;
    try {
      pid = static_cast<std::uint32_t>(std::stoul(name));
    } catch (...) {
      continue;
    }
    std::set<Device> held;
    std::error_code fd_ec;
    for (fs::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      const auto target = fs::read_symlink(fd->path(), link_ec);
      if (link_ec) continue;
      if (auto device = capture_device_of(tree, target.string())) held.insert(*device);
    }
    if (held.empty()) continue;
    std::error_code exe_ec;
    const auto exe = fs::read_symlink(it->path() / "exe", exe_ec);
    std::string program = exe_ec ? std::string() : exe.string();
    constexpr std::string_view deleted = " (deleted)";
    if (program.ends_with(deleted)) program.resize(program.size() - deleted.size());
    const auto started = process_watch::process_start_ticks(it->path()).value_or(0);
    for (auto device : held) out.push_back({pid, started, program, device});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.pid != b.pid ? a.pid < b.pid : a.device < b.device;
  });
  return out;
}

std::optional<PackageSigner> package_signer(const SystemTree& tree, const fs::path& program) {
  const auto spellings = listed_spellings(program.string());
  std::error_code ec;
  for (fs::directory_iterator it(tree.dpkg / "info", ec), end; !ec && it != end; it.increment(ec)) {
    const auto& list = it->path();
    if (list.extension() != ".list") continue;
    auto text = read_small_text(list, 64 << 20);
    if (!text || !lists_line(*text, spellings)) continue;
    const auto package = list.stem().string();
    const auto recorded = recorded_md5(list.parent_path() / (package + ".md5sums"), spellings);
    if (recorded.empty() || recorded != md5_hex_of(program)) return std::nullopt;
    return PackageSigner{package.substr(0, package.find(':')), maintainer_of(tree, package)};
  }
  return std::nullopt;
}

}  // namespace app_lib::platform::camera
