#include "engine/web_protection/resolved_redirect.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_folder.h"

namespace resolved_redirect_test {

namespace rd = app_lib::web_protection::redirect;
namespace resolver = app_lib::platform::resolver;

// The resolver service's links in memory, with the calls made to it.
class MemoryLinks final : public resolver::ResolverLinks {
 public:
  std::map<std::string, resolver::LinkSettings> links;
  std::vector<std::string> calls;
  bool refuse_settings = false;
  bool resolver_gone = false;  // the resolver service does not answer

  bool routes_per_link() override { return true; }
  resolver::LinkSettings read_link(const std::string& link) override {
    auto found = links.find(link);
    return found == links.end() ? resolver::LinkSettings{} : found->second;
  }
  std::expected<void, std::string> add_link(const std::string& link) override {
    calls.push_back("add " + link);
    links[link].exists = true;
    return {};
  }
  std::expected<void, std::string> delete_link(const std::string& link) override {
    calls.push_back("delete " + link);
    links.erase(link);
    return {};
  }
  std::expected<void, std::string> set_link(const std::string& link, const std::vector<std::string>& servers,
                                            const std::vector<std::string>& domains,
                                            std::optional<bool> default_route) override {
    calls.push_back("set " + link);
    if (refuse_settings) return std::unexpected(std::string("resolvectl dns failed (exit 1)"));
    if (!servers.empty()) links[link].servers = servers;
    if (!domains.empty()) links[link].domains = domains;
    if (default_route) links[link].default_route = default_route;
    return {};
  }
  std::expected<void, std::string> revert_link(const std::string& link) override {
    calls.push_back("revert " + link);
    if (resolver_gone) return std::unexpected(std::string("resolvectl revert failed (exit 1)"));
    links[link].servers.clear();
    links[link].domains.clear();
    links[link].default_route.reset();
    return {};
  }
  void flush_caches() override { calls.push_back("flush"); }
};

const std::vector<asio::ip::address> kResolvedTestAddresses = {asio::ip::make_address("127.0.0.1"),
                                                               asio::ip::make_address("::1")};

TEST(ResolvedRedirectTest, PointsThroughItsOwnLinkAndTakesBackExactlyThat) {
  app_lib::test_support::TempFolder folder;
  auto links = std::make_shared<MemoryLinks>();
  links->links["eth0"] = {true, {"192.0.2.53"}, {"lan"}};
  rd::ResolvedRedirect redirect(links, folder.path());
  // The fall-back check as the system holds it: put in place before the
  // link changes (a refusal leaves the link alone), read back, taken away
  // with the task.
  bool task = false;
  bool refuse = true;
  const rd::FallbackTask fallback{
      [&] { return task; },
      [&]() -> std::expected<void, std::string> {
        if (refuse) return std::unexpected(std::string("no unit folder"));
        task = true;
        return {};
      },
      [&]() -> std::expected<void, std::string> {
        task = false;
        return {};
      },
  };
  redirect.attach_fallback(fallback);
  EXPECT_EQ(redirect.read_state(), (rd::RedirectState{false, false, false}));
  const auto refused = redirect.point(folder.path(), kResolvedTestAddresses);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the fall-back's task: no unit folder");
  EXPECT_TRUE(links->calls.empty());
  refuse = false;

  ASSERT_TRUE(redirect.point(folder.path(), kResolvedTestAddresses));
  EXPECT_EQ(links->links["cvweb0"], (resolver::LinkSettings{true, {"127.0.0.1", "::1"}, {"~."}, false}));
  EXPECT_EQ(redirect.read_state(), (rd::RedirectState{true, true, false}));
  EXPECT_EQ(redirect.pointed_at(), kResolvedTestAddresses);
  EXPECT_TRUE(std::filesystem::exists(folder / "resolved-link.txt"));

  // After a restart the record is still there, and only our link is touched.
  rd::ResolvedRedirect again(links, folder.path());
  again.attach_fallback(fallback);
  links->calls.clear();
  ASSERT_TRUE(again.take_back(true));
  EXPECT_FALSE(task);
  EXPECT_TRUE(again.pointed_at().empty());
  EXPECT_EQ(links->calls, (std::vector<std::string>{"revert cvweb0", "delete cvweb0", "flush"}));
  EXPECT_FALSE(links->links.contains("cvweb0"));
  EXPECT_EQ(links->links["eth0"], (resolver::LinkSettings{true, {"192.0.2.53"}, {"lan"}}));
  EXPECT_FALSE(std::filesystem::exists(folder / "resolved-link.txt"));
  EXPECT_FALSE(again.read_state().rule_present);
  links->calls.clear();
  EXPECT_TRUE(again.take_back(false));  // nothing of ours: nothing done
  EXPECT_TRUE(links->calls.empty());

  // The resolver service stopped while pointed: our link goes all the same.
  ASSERT_TRUE(again.point(folder.path(), kResolvedTestAddresses));
  links->resolver_gone = true;
  ASSERT_TRUE(again.take_back(false));
  EXPECT_FALSE(links->links.contains("cvweb0"));
  EXPECT_FALSE(std::filesystem::exists(folder / "resolved-link.txt"));
}

TEST(ResolvedRedirectTest, ALinkThatWasThereStaysAndAChangedOneIsNotOurs) {
  app_lib::test_support::TempFolder folder;
  auto links = std::make_shared<MemoryLinks>();
  links->links["cvweb0"] = {true, {}, {}};
  rd::ResolvedRedirect redirect(links, folder.path());
  ASSERT_TRUE(redirect.point(folder.path(), kResolvedTestAddresses));
  EXPECT_EQ(links->calls.front(), "set cvweb0");
  // Someone dropped the routing domain: the rule reads as gone, so the host
  // points again.
  links->links["cvweb0"].domains.clear();
  EXPECT_FALSE(redirect.read_state().rule_present);
  ASSERT_TRUE(redirect.take_back(false));
  EXPECT_TRUE(links->links.contains("cvweb0"));  // not ours to remove

  links->refuse_settings = true;
  const auto refused = redirect.point(folder.path(), kResolvedTestAddresses);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the resolver's link: resolvectl dns failed (exit 1)");
  EXPECT_EQ(links->calls.back(), "revert cvweb0");
  EXPECT_EQ(redirect.point(folder.path(), {}).error(), "no address to point the computer at");
}

TEST(ResolvedRedirectTest, ALinkThatWasThereGetsBackWhatItHadAfterARestartAndAPointingAgain) {
  app_lib::test_support::TempFolder folder;
  auto links = std::make_shared<MemoryLinks>();
  const resolver::LinkSettings had{true, {"192.0.2.9"}, {"corp.example"}, true};
  links->links["cvweb0"] = had;
  {
    rd::ResolvedRedirect redirect(links, folder.path());
    ASSERT_TRUE(redirect.point(folder.path(), kResolvedTestAddresses));
    // Pointed again while the record is kept (the watch after a restart):
    // the link then holds our settings, which must not pass for its own.
    ASSERT_TRUE(redirect.point(folder.path(), kResolvedTestAddresses));
    EXPECT_EQ(links->links["cvweb0"], (resolver::LinkSettings{true, {"127.0.0.1", "::1"}, {"~."}, false}));
  }
  rd::ResolvedRedirect after_restart(links, folder.path());
  links->calls.clear();
  ASSERT_TRUE(after_restart.take_back(true));
  EXPECT_EQ(links->calls, (std::vector<std::string>{"revert cvweb0", "set cvweb0", "flush"}));
  EXPECT_EQ(links->links["cvweb0"], had);

  // A link that is not ours is not given back while the resolver cannot be
  // asked: the record stays for the next try.
  ASSERT_TRUE(after_restart.point(folder.path(), kResolvedTestAddresses));
  links->resolver_gone = true;
  EXPECT_FALSE(after_restart.take_back(false));
  EXPECT_TRUE(std::filesystem::exists(folder / "resolved-link.txt"));
  links->resolver_gone = false;
  ASSERT_TRUE(after_restart.take_back(false));
  EXPECT_EQ(links->links["cvweb0"], had);
}

}  // namespace resolved_redirect_test
