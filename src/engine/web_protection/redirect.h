// Pointing the system's resolver at the local filter and taking it back. The
// service holds one `Redirect`; what it knows it reads back from the system
// each time.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "engine/web_protection/upstreams.h"

namespace app_lib::web_protection::redirect {

inline constexpr std::string_view kRuleName = "Corvantis Web Protection";
inline constexpr std::string_view kCompanyRulesText =
    "This computer's name-resolution rules come from its company's Group Policy, and Windows then ignores Web "
    "Protection's.";

// What the fall-back check's task is described as.
inline constexpr std::string_view kFallbackDescription =
    "While Corvantis Web Protection has this computer send its DNS lookups to its filter, checks every minute "
    "that the filter answers, and gives the computer back the network's own DNS servers if it does not.";

// The fall-back check that takes the redirect out when the filter stops
// answering: whether it is in place (read from the system), putting it in
// place, taking it away.
struct FallbackTask {
  std::function<bool()> present;
  std::function<std::expected<void, std::string>()> install;
  std::function<std::expected<void, std::string>()> remove;
};

struct RedirectState {
  bool rule_present = false;
  bool task_present = false;
  bool policy_present = false;
  bool operator==(const RedirectState&) const = default;
};

class Redirect {
 public:
  virtual ~Redirect() = default;
  virtual RedirectState read_state() = 0;
  virtual std::expected<void, std::string> point(const std::filesystem::path& folder,
                                                 const std::vector<asio::ip::address>& addresses) = 0;
  virtual std::expected<void, std::string> take_back(bool with_task) = 0;
  // Whether the system can be pointed at a filter on this port.
  virtual bool accepts(unsigned short port) const { return port == 53; }
  // The network's own servers where pointing hides them from the adapters'
  // settings (the filter asks these); none: the adapters' settings hold them.
  virtual std::optional<network::ServerGroups> network_servers() { return std::nullopt; }
  // The addresses the resolver is pointed at now, first the one asked first;
  // none when it is not pointed.
  virtual std::vector<asio::ip::address> pointed_at() { return {}; }

  // The fall-back check put in place before pointing and taken away with the
  // task; without one none is there.
  void attach_fallback(FallbackTask task) { fallback_ = std::move(task); }

 protected:
  bool fallback_present() const { return fallback_.present && fallback_.present(); }
  // Failures say "the fall-back's task: " and why.
  std::expected<void, std::string> install_fallback() const;
  std::expected<void, std::string> remove_fallback() const;

 private:
  FallbackTask fallback_;
};

// Points the resolver through a resolv.conf file: the file is kept aside in
// the folder ("resolv.conf.kept", written whole before the file changes) and
// replaced by one naming the filter's addresses under a first line that marks
// it as ours, every other line of the network's file kept; taking back puts the kept file in its place. While the file is
// ours the network's servers are those of the kept copy: the file itself then
// names only the filter. The fall-back check is put in place before the file
// changes and read back from the system.
class ResolvConfRedirect final : public Redirect {
 public:
  explicit ResolvConfRedirect(std::filesystem::path file, std::filesystem::path keep_folder);
  RedirectState read_state() override;
  std::expected<void, std::string> point(const std::filesystem::path& folder,
                                         const std::vector<asio::ip::address>& addresses) override;
  std::expected<void, std::string> take_back(bool with_task) override;
  // Those of the kept copy while the file is ours (none at all when no copy
  // is kept), else those of the file.
  std::optional<network::ServerGroups> network_servers() override;
  std::vector<asio::ip::address> pointed_at() override;

 private:
  std::filesystem::path kept_file() const;
  std::filesystem::path file_;
  std::filesystem::path keep_folder_;
};

// The text of the resolver file that names the filter's addresses: the
// network's file (as kept before pointing) with its servers replaced by them.
std::string resolv_conf_text(const std::vector<asio::ip::address>& addresses, std::string_view network_file);

}  // namespace app_lib::web_protection::redirect
