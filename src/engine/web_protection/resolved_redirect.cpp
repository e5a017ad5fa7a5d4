#include "engine/web_protection/resolved_redirect.h"

#include "engine/web_protection/fallback.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace app_lib::web_protection::redirect {

namespace resolved_redirect_detail {

// What pointing changed: the link, whether this program made it, the
// servers given to it and, for a link that was there, what it had before.
struct LinkRecord {
  std::string link;
  bool made = false;
  std::vector<std::string> servers;
  std::vector<std::string> old_servers;
  std::vector<std::string> old_domains;
  std::optional<bool> old_default_route;
};

std::optional<LinkRecord> read_record(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  LinkRecord record;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("link=")) record.link = line.substr(5);
    if (line == "made=yes") record.made = true;
    if (line.starts_with("server=")) record.servers.push_back(line.substr(7));
    if (line.starts_with("old-server=")) record.old_servers.push_back(line.substr(11));
    if (line.starts_with("old-domain=")) record.old_domains.push_back(line.substr(11));
    if (line == "old-default-route=yes" || line == "old-default-route=no") record.old_default_route = line.ends_with("yes");
  }
  if (record.link.empty()) return std::nullopt;
  return record;
}

std::expected<void, std::string> write_record(const std::filesystem::path& file, const LinkRecord& record) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const auto fresh = file.string() + ".new";
  {
    std::ofstream out(fresh, std::ios::trunc);
    out << "link=" << record.link << "\nmade=" << (record.made ? "yes" : "no") << "\n";
    for (const auto& s : record.servers) out << "server=" << s << "\n";
    for (const auto& s : record.old_servers) out << "old-server=" << s << "\n";
    for (const auto& d : record.old_domains) out << "old-domain=" << d << "\n";
    if (record.old_default_route) out << "old-default-route=" << (*record.old_default_route ? "yes" : "no") << "\n";
    out.flush();
    if (!out) return std::unexpected("could not write " + fresh);
  }
  std::filesystem::rename(fresh, file, ec);
  if (ec) return std::unexpected("could not write " + file.string() + ": " + ec.message());
  return {};
}

}  // namespace resolved_redirect_detail

ResolvedRedirect::ResolvedRedirect(std::shared_ptr<platform::resolver::ResolverLinks> links,
                                   std::filesystem::path keep_folder, std::string link)
    : links_(std::move(links)), keep_folder_(std::move(keep_folder)), link_(std::move(link)) {}

RedirectState ResolvedRedirect::read_state() {
  RedirectState state;
  state.task_present = fallback_present();
  const auto record = resolved_redirect_detail::read_record(keep_folder_ / kLinkRecordFile);
  if (!record) return state;
  const auto now = links_->read_link(record->link);
  const bool routes = std::find(now.domains.begin(), now.domains.end(), kRoutingDomain) != now.domains.end();
  bool servers = !record->servers.empty();
  for (const auto& s : record->servers)
    servers = servers && std::find(now.servers.begin(), now.servers.end(), s) != now.servers.end();
  state.rule_present = now.exists && routes && servers;
  return state;
}

std::expected<void, std::string> ResolvedRedirect::point(const std::filesystem::path&,
                                                         const std::vector<asio::ip::address>& addresses) {
  if (addresses.empty()) return std::unexpected(std::string("no address to point the computer at"));
  // The check that takes the link back comes first, so names never go to
  // the filter without it.
  if (auto task = install_fallback(); !task) return task;
  const auto file = keep_folder_ / kLinkRecordFile;
  resolved_redirect_detail::LinkRecord record;
  const auto earlier = resolved_redirect_detail::read_record(file);
  if (earlier && earlier->link == link_) record = *earlier;
  record.link = link_;
  record.servers.clear();
  for (const auto& a : addresses) record.servers.push_back(a.to_string());
  const auto before = links_->read_link(link_);
  const bool exists = before.exists;
  if (!exists) {
    record.made = true;
  } else if (!earlier || earlier->link != link_) {
    // A link that was there before us: what it had is put back on taking
    // back. (With a record already kept, the link holds our settings now.)
    record.old_servers = before.servers;
    record.old_domains = before.domains;
    record.old_default_route = before.default_route;
  }
  // Written before anything changes, so a take-back after a crash finds it.
  if (auto written = resolved_redirect_detail::write_record(file, record); !written) return written;
  if (!exists) {
    if (auto made = links_->add_link(link_); !made) return std::unexpected("the resolver's link: " + made.error());
  }
  if (auto set = links_->set_link(link_, record.servers, {std::string(kRoutingDomain)}, false); !set) {
    (void)links_->revert_link(link_);
    return std::unexpected("the resolver's link: " + set.error());
  }
  links_->flush_caches();
  return {};
}

std::vector<asio::ip::address> ResolvedRedirect::pointed_at() {
  std::vector<asio::ip::address> addresses;
  if (!read_state().rule_present) return addresses;
  const auto record = resolved_redirect_detail::read_record(keep_folder_ / kLinkRecordFile);
  if (!record) return addresses;
  for (const auto& server : record->servers) {
    asio::error_code bad;
    const auto ip = asio::ip::make_address(server, bad);
    if (!bad) addresses.push_back(ip);
  }
  return addresses;
}

std::expected<void, std::string> ResolvedRedirect::take_back(bool with_task) {
  if (auto back = take_link_back(); !back) return back;
  if (with_task) return remove_fallback();
  return {};
}

std::expected<void, std::string> ResolvedRedirect::take_link_back() {
  const auto file = keep_folder_ / kLinkRecordFile;
  const auto record = resolved_redirect_detail::read_record(file);
  if (!record) return {};
  if (links_->read_link(record->link).exists) {
    const auto reverted = links_->revert_link(record->link);
    if (record->made) {
      // The resolver forgets a link that goes, so ours goes even when the
      // resolver service has stopped and cannot be asked to revert it.
      if (auto gone = links_->delete_link(record->link); !gone) return gone;
    } else if (!reverted) {
      return reverted;
    } else if (!record->old_servers.empty() || !record->old_domains.empty()) {
      // Reverting drops every runtime setting, those the link had before
      // ours among them: they are given back as they were.
      if (auto restored =
              links_->set_link(record->link, record->old_servers, record->old_domains, record->old_default_route);
          !restored)
        return restored;
    }
  }
  links_->flush_caches();
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return {};
}

std::shared_ptr<Redirect> for_this_system(const std::filesystem::path& resolv_conf,
                                          const std::filesystem::path& keep_folder) {
  auto links = platform::resolver::system_resolver_links();
  // A link record left by an earlier run is taken back through the links
  // even when the resolver service has gone since.
  std::error_code ec;
  std::shared_ptr<Redirect> redirect;
  if (links->routes_per_link() || std::filesystem::exists(keep_folder / kLinkRecordFile, ec))
    redirect = std::make_shared<ResolvedRedirect>(std::move(links), keep_folder);
  else
    redirect = std::make_shared<ResolvConfRedirect>(resolv_conf, keep_folder);
  redirect->attach_fallback(fallback::system_task(keep_folder));
  return redirect;
}

}  // namespace app_lib::web_protection::redirect
