// Pointing a resolver service that routes look-ups per link at the filter: a
// virtual link of ours carries the filter's addresses as its DNS servers and
// the routing domain "~.", which draws every name to it and away from the
// other links. What it changed is written down first ("resolved-link.txt"
// in the folder it keeps) so that taking back undoes exactly that, after a
// restart too: the link's runtime settings are reverted, and the link goes if
// this program made it or gets back the servers, domains and default route
// it had before. The fall-back check is put in place before the link
// changes and read back from the system.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/web_protection/redirect.h"
#include "platform/net/resolver_redirect.h"

namespace app_lib::web_protection::redirect {

inline constexpr std::string_view kResolverLink = "cvweb0";
inline constexpr std::string_view kRoutingDomain = "~.";
inline constexpr std::string_view kLinkRecordFile = "resolved-link.txt";

class ResolvedRedirect final : public Redirect {
 public:
  ResolvedRedirect(std::shared_ptr<platform::resolver::ResolverLinks> links, std::filesystem::path keep_folder,
                   std::string link = std::string(kResolverLink));
  RedirectState read_state() override;
  std::expected<void, std::string> point(const std::filesystem::path& folder,
                                         const std::vector<asio::ip::address>& addresses) override;
  std::expected<void, std::string> take_back(bool with_task) override;
  std::vector<asio::ip::address> pointed_at() override;

 private:
  std::expected<void, std::string> take_link_back();
  std::shared_ptr<platform::resolver::ResolverLinks> links_;
  std::filesystem::path keep_folder_;
  std::string link_;
};

// The redirect for this computer: through the resolver service's links when
// one routes per link, else through the resolver file (kept aside first); its
// fall-back check is the system's scheduled one for the folder.
std::shared_ptr<Redirect> for_this_system(const std::filesystem::path& resolv_conf, const std::filesystem::path& keep_folder);

}  // namespace app_lib::web_protection::redirect
