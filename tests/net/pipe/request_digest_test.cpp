#include "net/pipe/request_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace app_lib::protection_service {
namespace {

// Each kind of change an administrator approves has an action of its own in
// the approval policy, matched by the approving copy's first argument, with a
// message of its own, so that the question names the change.
TEST(ApprovalKinds, EachHasItsOwnActionAndMessageInThePolicy) {
  std::ifstream in(std::filesystem::path(CORVANTIS_SOURCE_DIR) / "packaging/polkit/app.corvantis.protection-approve.policy");
  std::stringstream text;
  text << in.rdbuf();
  const std::string policy = text.str();
  const std::regex action(R"re(<action id="([^"]+)">[\s\S]*?<message>([^<]+)</message>[\s\S]*?)re"
                          R"re(exec\.argv1">--protection-approve=([^<]+)</annotate>\s*</action>)re");
  std::map<std::string, std::string> message_of_kind;
  std::set<std::string> messages;
  for (std::sregex_iterator it(policy.begin(), policy.end(), action), end; it != end; ++it) {
    const std::string id = (*it)[1], message = (*it)[2], kind = (*it)[3];
    EXPECT_EQ(id, "app.corvantis.protection-approve." + kind);
    EXPECT_TRUE(message_of_kind.emplace(kind, message).second) << kind << " has two actions";
    EXPECT_TRUE(messages.insert(message).second) << kind << " says what another kind says";
  }
  std::set<std::string> kinds(kApprovalKinds.begin(), kApprovalKinds.end());
  std::set<std::string> in_policy;
  for (const auto& [kind, message] : message_of_kind) in_policy.insert(kind);
  EXPECT_EQ(in_policy, kinds);
}

// Requests are approved under their own kind, and an approval is bound to it.
TEST(ApprovalKinds, RequestsMapToTheirKindAndAnApprovalIsBoundToIt) {
  const std::vector<std::pair<Request, std::string_view>> cases = {
      {ops::Module{"realtime", false}, "protection"},
      {ops::WebProtection{web_protection::Mode::On}, "web-protection"},
      {ops::WebAllow{"example.org", true}, "web-protection"},
      {ops::ExcludeFolder{"/home/ada/work"}, "exclusions"},
      {ops::UsbTrust{"Work drive"}, "usb"},
      {ops::UninstallLockRemove{"proof"}, "uninstall-password"},
      {ops::BackupDelete{"b1"}, "backups"},
      {ops::LeftoversRemove{{"x"}}, "leftovers"},
      {ops::WatchersRemove{{"x"}}, "watchers"},
      {ops::NetworkCutoffTrial{}, "network-cutoff"},
      {ops::FleetLeave{}, "company"},
      {ops::FirewallChange{{"advfirewall", "set", "allprofiles", "state", "on"}}, "firewall"},
  };
  for (const auto& [request, kind] : cases) {
    EXPECT_EQ(approval_kind(request), kind) << request_op_name(request);
    EXPECT_EQ(approval_digest(request), approval_digest(kind, request_digest(request)));
    for (const auto other : kApprovalKinds) {
      if (other != kind) {
        EXPECT_NE(approval_digest(request), approval_digest(other, request_digest(request)));
      }
    }
  }
}

}  // namespace
}  // namespace app_lib::protection_service
