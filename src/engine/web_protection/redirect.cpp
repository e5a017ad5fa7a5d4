#include "engine/web_protection/redirect.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/fs/fs.h"

namespace app_lib::web_protection::redirect {

namespace redirect_detail {

std::string marker() { return "# " + std::string(kRuleName) + ": this computer's lookups go to its filter"; }

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::expected<void, std::string> write_file(const std::filesystem::path& p, const std::string& text) {
  // Written in place: the resolver file may be a mount point of its own.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("could not open " + p.string());
  out << text;
  out.flush();
  if (!out) return std::unexpected("could not write " + p.string());
  return {};
}

}  // namespace redirect_detail

std::expected<void, std::string> Redirect::install_fallback() const {
  if (!fallback_.install) return {};
  if (auto installed = fallback_.install(); !installed) return std::unexpected("the fall-back's task: " + installed.error());
  return {};
}

std::expected<void, std::string> Redirect::remove_fallback() const {
  if (!fallback_.remove) return {};
  if (auto removed = fallback_.remove(); !removed) return std::unexpected("the fall-back's task: " + removed.error());
  return {};
}

std::string resolv_conf_text(const std::vector<asio::ip::address>& addresses, std::string_view network_file) {
  std::string servers;
  for (const auto& a : addresses) servers += "nameserver " + a.to_string() + "\n";
  // Every line of the network's file but its servers stays as it stands
  // (search, domain, options, sortlist, comments), so short names still get
  // their domains; the filter's servers stand where the first server stood.
  std::string text = redirect_detail::marker() + "\n";
  bool placed = false;
  while (!network_file.empty()) {
    const std::size_t end = network_file.find('\n');
    const std::string_view line = network_file.substr(0, end);
    network_file.remove_prefix(end == std::string_view::npos ? network_file.size() : end + 1);
    const std::size_t start = line.find_first_not_of(" \t");
    const std::string_view word = start == std::string_view::npos ? std::string_view() : line.substr(start);
    if (word.starts_with("nameserver") && (word.size() == 10 || word[10] == ' ' || word[10] == '\t')) {
      if (!placed) text += servers;
      placed = true;
      continue;
    }
    text.append(line);
    text.push_back('\n');
  }
  if (!placed) text += servers;
  return text;
}

ResolvConfRedirect::ResolvConfRedirect(std::filesystem::path file, std::filesystem::path keep_folder)
    : file_(std::move(file)), keep_folder_(std::move(keep_folder)) {}

RedirectState ResolvConfRedirect::read_state() {
  RedirectState state;
  const auto text = redirect_detail::read_file(file_);
  state.rule_present = text && text->starts_with(redirect_detail::marker());
  state.task_present = fallback_present();
  return state;
}

std::filesystem::path ResolvConfRedirect::kept_file() const { return keep_folder_ / "resolv.conf.kept"; }

std::expected<void, std::string> ResolvConfRedirect::point(const std::filesystem::path& folder,
                                                           const std::vector<asio::ip::address>& addresses) {
  if (addresses.empty()) return std::unexpected(std::string("no address to point the computer at"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("the fall-back's folder: " + ec.message());
  std::filesystem::create_directories(keep_folder_, ec);
  if (ec) return std::unexpected("the fall-back's folder: " + ec.message());
  // The check that takes the file back comes first, so the file is never
  // pointed without it.
  if (auto task = install_fallback(); !task) return task;
  const auto now = redirect_detail::read_file(file_);
  // The file as it stands is kept whole before it changes; once it is ours
  // the copy already kept is the network's, and stays. A file that was not
  // there is kept as an empty one: the resolver's defaults, as before.
  std::string network_file;
  if (!now || !now->starts_with(redirect_detail::marker())) {
    network_file = now.value_or(std::string());
    if (auto saved = platform::fs::replace_file(kept_file(), network_file); !saved)
      return std::unexpected("the fall-back's script: could not keep " + file_.string() + ": " +
                             saved.error().display());
  } else {
    network_file = redirect_detail::read_file(kept_file()).value_or(std::string());
  }
  return redirect_detail::write_file(file_, resolv_conf_text(addresses, network_file));
}

std::expected<void, std::string> ResolvConfRedirect::take_back(bool with_task) {
  const auto now = redirect_detail::read_file(file_);
  if (now && now->starts_with(redirect_detail::marker())) {
    const auto kept = redirect_detail::read_file(kept_file());
    // Without the kept copy the network's own servers are not known: the
    // file is left as it is rather than emptied, and the caller says why.
    if (!kept)
      return std::unexpected("the copy of " + file_.string() +
                             " kept before pointing is missing, so it was left naming the filter");
    if (auto restored = redirect_detail::write_file(file_, *kept); !restored) return restored;
  }
  if (with_task) return remove_fallback();
  return {};
}

std::vector<asio::ip::address> ResolvConfRedirect::pointed_at() {
  const auto now = redirect_detail::read_file(file_);
  if (!now || !now->starts_with(redirect_detail::marker())) return {};
  std::vector<asio::ip::address> addresses;
  std::istringstream lines(*now);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string keyword, address;
    if (!(words >> keyword >> address) || keyword != "nameserver") continue;
    asio::error_code bad;
    const auto ip = asio::ip::make_address(address, bad);
    if (!bad) addresses.push_back(ip);
  }
  return addresses;
}

std::optional<network::ServerGroups> ResolvConfRedirect::network_servers() {
  const auto now = redirect_detail::read_file(file_);
  if (now && now->starts_with(redirect_detail::marker())) {
    std::error_code ec;
    if (!std::filesystem::exists(kept_file(), ec)) return network::ServerGroups{};
    return network::resolver_file_servers(kept_file());
  }
  return network::resolver_file_servers(file_);
}

}  // namespace app_lib::web_protection::redirect
