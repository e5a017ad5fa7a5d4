// The system resolver's own routing of look-ups, where a resolver service
// routes them per network link: a link of ours whose DNS servers are the
// filter's addresses and whose routing domain "~." draws every name to it.
// The link is a virtual one this program makes and removes; the settings
// given to it are the resolver service's runtime ones, which it drops again
// when asked to revert the link (or when the link goes). The resolver sends
// unicast look-ups over a link only while it is up, has carrier and holds an
// address beyond link scope, so the link is made with one.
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
  std::optional<bool> default_route;  // whether names outside every routing domain may go to it
  bool operator==(const LinkSettings&) const = default;
};

class ResolverLinks {
 public:
  virtual ~ResolverLinks() = default;
  // Whether a resolver service that routes per link serves this computer's
  // look-ups: it answers, and the resolver file sends programs to its stub.
  virtual bool routes_per_link() = 0;
  virtual LinkSettings read_link(const std::string& link) = 0;
  // Makes the virtual link, gives it its address and brings it up, with the
  // resolver's multicast name protocols off on it.
  virtual std::expected<void, std::string> add_link(const std::string& link) = 0;
  virtual std::expected<void, std::string> delete_link(const std::string& link) = 0;
  // Gives the link its DNS servers and domains and whether it is a default
  // route; an empty list or no answer leaves that setting alone.
  virtual std::expected<void, std::string> set_link(const std::string& link, const std::vector<std::string>& servers,
                                                    const std::vector<std::string>& domains,
                                                    std::optional<bool> default_route) = 0;
  // Drops every runtime setting given to the link.
  virtual std::expected<void, std::string> revert_link(const std::string& link) = 0;
  // Empties the resolver's cache, so answers given before a change go.
  virtual void flush_caches() = 0;
};

// The computer's resolver service and links (resolvectl and ip).
std::shared_ptr<ResolverLinks> system_resolver_links();

}  // namespace app_lib::platform::resolver
