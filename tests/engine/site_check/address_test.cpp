#include "engine/site_check/address.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace site_address_test {

using namespace app_lib::engine::site_check;

TEST(SiteAddressTest, TypedTextBecomesHostAndPort) {
  struct Case {
    std::string typed;
    std::string host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"example.com", "example.com", 443},
      {"  EXAMPLE.com.  ", "example.com", 443},
      {"https://example.com:8443/some/page", "example.com", 8443},
      {"http://example.com", "example.com", 443},
      {"http://example.com:8080", "example.com", 8080},
      {"https://example.com:443", "example.com", 443},
      {"http://example.com:80", "example.com", 443},
      {"[2001:DB8::1]", "[2001:db8::1]", 443},
      {"10.0.0.1", "10.0.0.1", 443},
      {"intranet", "intranet", 443},
      {"https://user:secret@Example.org/x?y#z", "example.org", 443},
      {"http://0x7f.1:8000", "127.0.0.1", 8000},
      {"bücher.example", "xn--bcher-kva.example", 443},
  };
  for (const auto& c : cases) {
    auto site = parse_address(c.typed);
    ASSERT_TRUE(site.has_value()) << c.typed << ": " << site.error();
    EXPECT_EQ(site->host, c.host) << c.typed;
    EXPECT_EQ(site->port, c.port) << c.typed;
  }
}

TEST(SiteAddressTest, UnusableTextGetsOneOfTwoMessages) {
  EXPECT_EQ(parse_address("   ").error(), kNothingTyped);
  EXPECT_EQ(parse_address("").error(), kNothingTyped);
  const std::string refused[] = {"ftp://example.com",
                                 "-bad.example",
                                 "a.123",
                                 "https://",
                                 "http://exa mple.com",
                                 "https://example.com:99999",
                                 "[::1",
                                 "mailto:x@example.com://",
                                 "bad_-.com-"};
  for (const auto& text : refused) {
    auto site = parse_address(text);
    ASSERT_FALSE(site.has_value()) << text;
    EXPECT_EQ(site.error(), kNotAnAddress) << text;
  }
  // 2048 bytes are parsed, 2049 are not.
  const std::string label(60, 'a');
  std::string long_name;
  while (long_name.size() + 61 <= 240) long_name += label + ".";
  long_name += "com";
  std::string path(2048 - long_name.size() - 1, 'p');
  EXPECT_TRUE(parse_address(long_name + "/" + path).has_value());
  EXPECT_EQ(parse_address(long_name + "/" + path + "p").error(), kNotAnAddress);
}

TEST(SiteAddressTest, TrimTwoCharsTakesBracketsFromBothEnds) {
  EXPECT_EQ(trim_two_chars("[2001:db8::1]"), "2001:db8::1");
  EXPECT_EQ(trim_two_chars("[[]]"), "");
  EXPECT_EQ(trim_two_chars("a[b]c"), "a[b]c");
}

TEST(SiteHostsFileTest, FirstLineNamingTheHostWins) {
  const std::string text =
      "# a comment naming example.com\n"
      "not-an-address example.com\n"
      "127.0.0.1 Example.COM. # test\n"
      "10.0.0.9 example.com\n"
      "::1\tlocalhost ip6-localhost\r\n";
  auto entry = hosts_entry_for(text, "example.com");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->to_string(), "127.0.0.1");
  auto v6 = hosts_entry_for(text, "ip6-localhost");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->to_string(), "::1");
  EXPECT_FALSE(hosts_entry_for(text, "example.co"));
  EXPECT_FALSE(hosts_entry_for(text, "comment"));
}

TEST(SiteHostsFileTest, MissingOrOversizedFileGivesNothing) {
  app_lib::test_support::TempFolder folder;
  EXPECT_FALSE(read_hosts_file(folder.path() / "hosts"));
  {
    std::ofstream out(folder.path() / "hosts", std::ios::binary);
    out << "127.0.0.1 a.test\n\xff\n";
  }
  auto text = read_hosts_file(folder.path() / "hosts");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "127.0.0.1 a.test\n\xEF\xBF\xBD\n");
  std::filesystem::resize_file(folder.path() / "hosts", kHostsFileLimit + 1);
  EXPECT_FALSE(read_hosts_file(folder.path() / "hosts"));
}

TEST(SiteConnectTestTest, AnswersAreJudged) {
  EXPECT_EQ(judge_connect_answer(200, "Microsoft Connect Test\r\n"), ConnectAnswer::Expected);
  EXPECT_EQ(judge_connect_answer(200, "<html>sign in</html>"), ConnectAnswer::Intercepted);
  EXPECT_EQ(judge_connect_answer(200, "microsoft connect test"), ConnectAnswer::Intercepted);
  for (int status : {301, 302, 303, 307, 308, 511}) {
    EXPECT_EQ(judge_connect_answer(status, ""), ConnectAnswer::Intercepted) << status;
  }
  EXPECT_EQ(judge_connect_answer(404, "Microsoft Connect Test"), ConnectAnswer::Other);
}

TEST(SiteConnectTestTest, HttpDatesAreRead) {
  EXPECT_EQ(http_date_seconds("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(http_date_seconds("6 Nov 1994 09:49:37 +0100"), 784111777);
  EXPECT_FALSE(http_date_seconds("Sun, 06 Nov 1994 08:49:37 GMT\x01"));
  EXPECT_FALSE(http_date_seconds("Sun, 31 Feb 1994 08:49:37 GMT"));
  EXPECT_FALSE(http_date_seconds("yesterday"));
}

}  // namespace site_address_test
