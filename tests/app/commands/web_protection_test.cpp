/*
 * Runs the report of a safe site against a stub server, from the refusals that send nothing,
 * through the exact request, to the text for each error status.
 */
#include "app/commands/web_protection.h"

#include <gtest/gtest.h>

#include "net/api/client.h"
#include "support/api_stub.h"

namespace web_protection_commands_test {

namespace web = app_lib::commands::web_protection;
using app_lib::test_support::ApiStub;
using app_lib::test_support::StubReply;

TEST(WebProtectionCommands, SafeSiteReportsAndTheirAnswers) {
  ApiStub stub;
  auto client = app_lib::api::ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
  ASSERT_TRUE(client);
  // Signed out, or not a website: nothing is sent.
  EXPECT_EQ(web::report_safe_site(**client, "example.org").error(), web::kSignInToReport);
  (*client)->set_token("tok");
  // The token is set by now, so these are refused for the name itself: a loopback address,
  // "localhost" and a single word without a dot.
  for (const char* refused : {"127.0.0.1", "localhost", "printer"})
    EXPECT_EQ(web::report_safe_site(**client, refused).error(), web::kNotAWebsite) << refused;
  EXPECT_TRUE(stub.requests_to("/api/v1/desktop/web-protection/reports").empty());

  const std::string path = "/api/v1/desktop/web-protection/reports";
  stub.reply("POST", path, StubReply::json(201, "{}"));
  // Spaces, capitals and the closing dot are removed before sending, so "  Example.ORG. " goes out
  // as "example.org".
  ASSERT_TRUE(web::report_safe_site(**client, "  Example.ORG. "));
  const auto sent = stub.requests_to(path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"domain":"example.org","verdict":"safe"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  const std::pair<int, std::string_view> answers[] = {
      {401, web::kSignInToReport}, {429, web::kReportTooMany}, {500, web::kReportNotTaken}};
  for (const auto& [status, text] : answers) {
    // Replaces the stub's earlier reply for this path. A 401 gives the same text as having no
    // token at all.
    stub.reply("POST", path, StubReply::json(status, "{}"));
    EXPECT_EQ(web::report_safe_site(**client, "example.org").error(), text) << status;
  }
}

}  // namespace web_protection_commands_test
