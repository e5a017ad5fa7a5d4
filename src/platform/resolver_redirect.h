// The system resolver's own routing of look-ups, where a resolver service
// routes them per network link: a link of ours whose DNS servers are the
// filter's addresses and whose routing domain "~." draws every name to it.
// The link is a virtual one this program makes and removes; the settings
// given to it are the resolver service's runtime ones, which it drops again
// when asked to revert the link (or when the link goes).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::platform::resolver {

struct LinkSettings {
  bool exists = false;                // the link is there
  std::vector<std::string> servers;   // its DNS servers as the resolver lists them
  std::vector<std::string> domains;   // its search and routing domains ("~." among them)
  bool operator==(const LinkSettings&) const = default;
};

class ResolverLinks {
 public:
  virtual ~ResolverLinks() = default;
  // Whether a resolver service that routes per link serves this computer.
  virtual bool routes_per_link() = 0;
  virtual LinkSettings read_link(const std::string& link) = 0;
  // Makes the virtual link and brings it up.
  virtual std::expected<void, std::string> add_link(const std::string& link) = 0;
  virtual std::expected<void, std::string> delete_link(const std::string& link) = 0;
  // Gives the link its DNS servers and domains, and takes it out of the
  // default route so only its routing domains send names to it.
  virtual std::expected<void, std::string> set_link(const std::string& link, const std::vector<std::string>& servers,
                                                    const std::vector<std::string>& domains) = 0;
  // Drops every runtime setting given to the link.
  virtual std::expected<void, std::string> revert_link(const std::string& link) = 0;
  // Empties the resolver's cache, so answers given before a change go.
  virtual void flush_caches() = 0;
};

// The computer's resolver service and links (resolvectl and ip).
std::shared_ptr<ResolverLinks> system_resolver_links();

}  // namespace app_lib::platform::resolver
