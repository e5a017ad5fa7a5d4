// The failure sentences, their references and the log lines that go with them.
#include "net/api/plain.h"

#include <gtest/gtest.h>

#include <regex>

#include "net/api/log_capture.h"

namespace app_lib::api {
namespace {

// Checks the sentences shown for failures together with the log lines written beside them. The
// tests build errors by hand, without a server, pass them to the text functions and compare the
// returned sentence with what LogCapture caught. A reference links the two: the six hex digits
// that end a sentence also begin its warning. Failures without a reference are logged as
// information instead.
const std::regex kReference("[0-9A-F]{6}");

// The reference at the end of "... Reference XXXXXX.", or empty.
std::string reference_of(const std::string& text) {
  // Static, so the pattern is compiled once. The match must cover the whole text, so words after
  // the reference give an empty result, which callers treat as a missing reference.
  static const std::regex tail(".* Reference ([0-9A-F]{6})\\.$");
  std::smatch m;
  return std::regex_match(text, m, tail) ? m[1].str() : std::string();
}

TEST(PlainTexts, ReferencesAreSixRandomHexCharacters) {
  const std::string a = plain::reference();
  const std::string b = plain::reference();
  EXPECT_TRUE(std::regex_match(a, kReference)) << a;
  EXPECT_TRUE(std::regex_match(b, kReference)) << b;
  // Six hex digits allow 16^6 = 16,777,216 values, so two independent draws should hardly ever be
  // equal.
  EXPECT_NE(a, b);
}

TEST(PlainTexts, ErrorChainLeavesOutRepeatedEndings) {
  // The second cause repeats the end of the first, so the joined text leaves it out. The third,
  // "os error 111", is not such an ending and is added after a colon.
  HttpError error(HttpError::Kind::Connect, "error sending request for url (http://h/)",
                  {{"Failed to connect to h port 80 after 1 ms: Couldn't connect to server"},
                   {"Couldn't connect to server"},
                   {"os error 111"}});
  EXPECT_EQ(error_chain_text(error),
            "error sending request for url (http://h/): Failed to connect to h port 80 after 1 ms: Couldn't "
            "connect "
            "to server: os error 111");
  EXPECT_EQ(error_chain_text(HttpError(HttpError::Kind::Request, "alone")), "alone");
}

TEST(PlainTexts, CertificateTestLooksThroughTheChain) {
  // The mark is on the second cause; neither the outer error nor "io error" mentions a
  // certificate, so looking at the first cause alone would miss it.
  EXPECT_TRUE(error_is_certificate(
      HttpError(HttpError::Kind::Request, "error sending request",
                {{"io error"}, {"SSL certificate problem: certificate has expired", true}})));
  // A failed handshake is an SSL error too, but without the mark it does not count as a
  // certificate problem.
  EXPECT_FALSE(error_is_certificate(HttpError(HttpError::Kind::Request, "error sending request",
                                              {{"SSL connect error: handshake failure"}})));
}

TEST(PlainTexts, FailureTextsCarryTheReferenceOfTheirWarning) {
  // Must exist before the table below, because the texts are made, and their warnings logged,
  // while the table is being filled.
  LogCapture log;
  const HttpError chain(HttpError::Kind::Decode, "error decoding response body",
                        {{"expected value at line 1 column 1"}});
  const std::string user(kServerText);
  struct Case {
    std::string text;
    std::string logged;
  };
  // The causes come as a status, an error chain, a string, a view and a literal. Braced
  // initialisers are evaluated in order, so warning i belongs to case i. Status 599 has no known
  // name and shows the placeholder.
  const Case cases[] = {
      {plain::failure_text(user, "threat database", Status{404}), "threat database: 404 Not Found"},
      {plain::failure_text(user, "breach watch", Status{599}), "breach watch: 599 <unknown status code>"},
      {plain::failure_text(user, "company console", chain),
       "company console: error decoding response body: expected value at line 1 column 1"},
      {plain::failure_text(user, "release notes", std::string("an answer without data")),
       "release notes: an answer without data"},
      {plain::failure_text(user, "update install", std::string_view("short")), "update install: short"},
      {plain::failure_text(user, "update install", "literal"), "update install: literal"},
  };
  const auto warnings = log.starting("warning app_lib::api::plain ");
  // Guards the indexing in the loop, which reads one warning for each case.
  ASSERT_EQ(warnings.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string ref = reference_of(cases[i].text);
    ASSERT_FALSE(ref.empty()) << cases[i].text;
    EXPECT_EQ(cases[i].text, user + " Reference " + ref + ".");
    // The reference taken from the sentence must begin the warning, so a user's quoted reference
    // finds the right log line.
    EXPECT_EQ(warnings[i], ref + " " + cases[i].logged);
  }
}

TEST(PlainTexts, ServerAndRequestErrorTexts) {
  LogCapture log;
  EXPECT_EQ(plain::server_error_text(plain::Answered{Status{503}}, "threat database"), kServerText);
  EXPECT_EQ(plain::server_error_text(plain::NotReached{"no route"}, "breach watch"), kCouldNotReachText);
  EXPECT_EQ(log.starting("info app_lib::api::plain "),
            (std::vector<std::string>{"threat database answered 503 Service Unavailable",
                                      "breach watch was not reached: no route"}));
  // Looks for a warning from whatever target, and has to run before the decode error below, which
  // does log one.
  EXPECT_TRUE(log.starting("warning").empty());

  // A body that arrived but does not decode is not a network problem: it is
  // referenced, with the could-not-reach text.
  const std::string decoded = plain::request_error_text(
      "company console", HttpError(HttpError::Kind::Decode, "error decoding response body", {{"EOF"}}));
  EXPECT_TRUE(decoded.starts_with(std::string(kCouldNotReachText) + " Reference ")) << decoded;
  const auto warnings = log.starting("warning app_lib::api::plain ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], reference_of(decoded) + " company console: error decoding response body: EOF");
}

}  // namespace
}  // namespace app_lib::api
