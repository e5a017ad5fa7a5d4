// One setting taken out of a browser's policy file: only its entries go, with
// the comma that joined them, and every other byte of the file stays.
#include "engine/watching/policy_edit.h"

#include <gtest/gtest.h>

namespace app_lib::engine::watching {
namespace policy_edit_tests {

// Thirty-two lower-case letters from a to p, the form of a Chromium extension id. The first case
// below writes it in capitals in the force list, so a comparison that heeded letter case would
// leave that entry behind.
constexpr std::string_view kId = "abcdefghijklmnopabcdefghijklmnop";

TEST(PolicyFileEdit, TheExtensionsEntriesGoAndTheRestStays) {
  struct Case {
    const char* what;
    std::string before;
    // An empty optional means there is nothing to write: the id is not named, the text is not
    // JSON, or its top level is not an object.
    std::optional<std::string> after;
  };
  const std::vector<Case> cases{
      {"the first of two in the force list, its settings member, in another letter case",
       R"({"A": 1, "ExtensionInstallForcelist": ["ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP ; https://x.example/u.xml", "other;u"],
 "ExtensionSettings": {"abcdefghijklmnopabcdefghijklmnop": {"installation_mode": "force_installed"}, "*": {}}})",
       R"({"A": 1, "ExtensionInstallForcelist": ["other;u"],
 "ExtensionSettings": {"*": {}}})"},
      {"the last of the list, a bare id",
       "{\n  \"ExtensionInstallForcelist\": [\n    \"other\",\n    \"abcdefghijklmnopabcdefghijklmnop\"\n  "
       "],\n  \"B\": "
       "true\n}",
       "{\n  \"ExtensionInstallForcelist\": [\n    \"other\"\n  ],\n  \"B\": true\n}"},
      {"the only entry: the list goes with it",
       R"({"B": [1, 2], "ExtensionInstallForcelist": ["abcdefghijklmnopabcdefghijklmnop;u"]})",
       R"({"B": [1, 2]})"},
      {"Firefox's policies: the address whose last part is the id, and its settings",
       R"({"policies": {"Extensions": {"Install": ["https://x.example/abcdefghijklmnopabcdefghijklmnop", "https://x.example/keep.xpi"]},
 "ExtensionSettings": {"abcdefghijklmnopabcdefghijklmnop": {"installation_mode": "force_installed"}}, "DisableTelemetry": true}})",
       R"({"policies": {"Extensions": {"Install": ["https://x.example/keep.xpi"]},
 "DisableTelemetry": true}})"},
      {"an entry with a quote and a comma inside it stays",
       R"({"ExtensionInstallForcelist": ["a\",b", "abcdefghijklmnopabcdefghijklmnop", 7]})",
       R"({"ExtensionInstallForcelist": ["a\",b", 7]})"},
      {"named nowhere", R"({"ExtensionInstallForcelist": ["other"]})", std::nullopt},
      {"not a policy file", "not json", std::nullopt},
      {"a list at the top", "[\"abcdefghijklmnopabcdefghijklmnop\"]", std::nullopt},
  };
  // Whole texts are compared, so blanks and line breaks count. For the last of a list, the comma
  // after "other" and the line break and indent that follow it go, while the line break before the
  // closing bracket stays.
  for (const auto& c : cases) EXPECT_EQ(without_policy_extension(c.before, kId), c.after) << c.what;
}

TEST(PolicyFileEdit, TheProxyPoliciesGoAndAFileLeftWithNoneIsTakenAway) {
  // The second name is in lower case and is still taken. It is also the last member, so the comma
  // after HomepageLocation has to go for the result to stay valid JSON.
  const auto chromium = without_policy_proxy(
      "{\n  \"ProxyMode\": \"fixed_servers\",\n  \"HomepageLocation\": \"https://in.example\",\n"
      "  \"proxyserver\": \"127.0.0.1:9\"\n}\n");
  EXPECT_EQ(chromium, "{\n  \"HomepageLocation\": \"https://in.example\"\n}\n");
  EXPECT_FALSE(holds_no_policy(*chromium));
  const auto firefox = without_policy_proxy(
      R"({"policies": {"Proxy": {"Mode": "manual", "HTTPProxy": "127.0.0.1:9"}, "DisableTelemetry": true}})");
  EXPECT_EQ(firefox, R"({"policies": {"DisableTelemetry": true}})");
  // With both members gone the result is an empty object, not an empty text, and that object is
  // what holds_no_policy must recognise.
  const auto only = without_policy_proxy(R"({"ProxyMode": "fixed_servers", "ProxyServer": "127.0.0.1:9"})");
  EXPECT_EQ(only, "{}");
  EXPECT_TRUE(holds_no_policy(*only));
  // Firefox nests its settings under "policies", so a file whose one policy was Proxy counts as
  // holding none, whatever is left of that wrapper.
  EXPECT_TRUE(holds_no_policy(*without_policy_proxy(R"({"policies": {"Proxy": {}}})")));
  // No proxy policy gives no text at all, which lets a caller tell "nothing to change" from an
  // edited file.
  EXPECT_EQ(without_policy_proxy(R"({"HomepageLocation": "x"})"), std::nullopt);
}

}  // namespace policy_edit_tests
}  // namespace app_lib::engine::watching
