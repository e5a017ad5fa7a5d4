/*
 * Checks the command-line tools that talk to the protection service: what they send, what they
 * print and which exit code they return. A fake transport keeps the requests and gives the answers
 * that a test sets, while the output goes to a string. Across the tests, 0 means that the request
 * went through, 1 that it was refused or couldn't be carried out, and 2 that the arguments were
 * wrong, in which case nothing is sent. When the service wants an administrator, the tool asks for
 * approval and sends the same request again. The approving copy itself just sends a digest.
 */
#include "app/protection_tools.h"
#include "net/pipe/request_digest.h"

#include <gtest/gtest.h>

#include <sstream>

#include "service/protection/fake_transport.h"

namespace app_lib::cli {
namespace {

using protection_service::Reply;
using protection_service::Request;
using protection_service::testing::FakeTransport;
namespace ops = protection_service::ops;
namespace reply = protection_service::reply;

class Tools : public ::testing::Test {
 protected:
  // Each call builds a new setup, but all of them share the fixture's stream and transport, so a
  // test can look at both after the tool has returned. The stream is passed as a plain pointer and
  // stays owned by the fixture.
  ToolSetup setup() {
    ToolSetup s;
    s.out = &out_;
    s.transport = transport_;
    // Both release functions just print a line of their own, so the output shows which of them ran
    // and with which code.
    s.cutoff.release_now = [](std::ostream& out) {
      out << "released on the spot\n";
      return 0;
    };
    s.cutoff.release_without_service = [](std::ostream& out, const std::string& code) {
      out << "released with " << code << "\n";
      return 0;
    };
    return s;
  }
  // Empties the stream as well, so each check sees only what was printed since the last one.
  std::string printed() {
    std::string text = out_.str();
    out_.str("");
    return text;
  }

  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  std::ostringstream out_;
};

TEST_F(Tools, TheCutoffToolsChoices) {
  transport_->answer = [](const Request&) -> FakeTransport::Answer {
    return Reply::data(json::Value{{"on", false}});
  };
  // Holds the two words after the switch and what they should lead to: the exit code, the requests
  // sent and the exact output.
  struct Case {
    std::optional<std::string> first, second;
    int code;
    std::vector<Request> sent;
    std::string printed;
  };
  // No word at all means status, and a further word after status is ignored. A release needs its
  // code, and without one the usage is printed and nothing is sent. Choices are matched exactly,
  // so "Status" is refused. Uninstall releases on the spot without asking the service.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, {ops::NetworkCutoff{}}, "{\n  \"on\": false\n}\n"},
      {"status", "more", 0, {ops::NetworkCutoff{}}, "{\n  \"on\": false\n}\n"},
      {"release", "B3XN", 0, {ops::NetworkCutoffRelease{"B3XN"}}, "{\n  \"on\": false\n}\n"},
      {"release", std::nullopt, 2, {}, std::string(kCutoffUsage) + "\n"},
      {"Status",
       std::nullopt,
       2,
       {},
       "Not a choice: Status. Use --network-cutoff status, or --network-cutoff release <code>.\n"},
      {"uninstall", std::nullopt, 0, {}, "released on the spot\n"},
  };
  for (const auto& c : cases) {
    // Forgets the requests sent so far but keeps the answer function, which is why that is set
    // once above the loop.
    transport_->clear();
    EXPECT_EQ(network_cutoff("Corvantis", c.first, c.second, setup()), c.code) << c.first.value_or("none");
    EXPECT_EQ(transport_->sent(), c.sent) << c.first.value_or("none");
    EXPECT_EQ(printed(), c.printed);
  }
  // Pins the length of the usage line: 90 characters and the line break.
  EXPECT_EQ(std::string(kCutoffUsage).size() + 1, 91u);

  // Without the service a release goes on with the code; the status cannot.
  transport_->answer = [](const Request&) -> FakeTransport::Answer {
    return std::unexpected(std::string("the CorvantisUpdate service is not running"));
  };
  // The failed transport leads to the local release, which gets the same code and decides the exit
  // code. A status has nothing local to fall back on, so it reports the error and returns 1.
  EXPECT_EQ(network_cutoff("Corvantis", "release", "B3XN", setup()), 0);
  EXPECT_EQ(printed(), "released with B3XN\n");
  EXPECT_EQ(network_cutoff("Corvantis", std::nullopt, std::nullopt, setup()), 1);
  EXPECT_EQ(printed(), "The protection service did not answer: the CorvantisUpdate service is not running\n");
}

TEST_F(Tools, WebProtectionModesAndAnswers) {
  struct Case {
    std::optional<std::string> argument;
    std::optional<web_protection::Mode> mode;
  };
  // Without an argument, and with status, the request goes out with no mode set, which asks for
  // the state without naming a new one.
  const Case modes[] = {{std::nullopt, std::nullopt},
                        {"status", std::nullopt},
                        {"on", web_protection::Mode::On},
                        {"test", web_protection::Mode::Test},
                        {"off", web_protection::Mode::Off}};
  for (const auto& c : modes) {
    transport_->clear();
    transport_->answer = [](const Request&) -> FakeTransport::Answer { return Reply::data("ok"); };
    EXPECT_EQ(web_protection("Corvantis", c.argument, setup()), 0);
    EXPECT_EQ(transport_->sent(), (std::vector<Request>{ops::WebProtection{c.mode}}));
    // The data is printed as JSON, so a plain string keeps its quotes.
    EXPECT_EQ(printed(), "\"ok\"\n");
  }
  transport_->clear();
  // Modes are matched exactly. A wrong one returns 2 before the transport is used.
  EXPECT_EQ(web_protection("Corvantis", "On", setup()), 2);
  EXPECT_EQ(printed(), "Not a mode: On. Use --web-protection on, test, off or status.\n");
  EXPECT_TRUE(transport_->sent().empty());

  // None of these replies carries data, so the tool prints what came back and returns 1. That goes
  // for a plain "Done" too.
  const struct {
    Reply reply;
    std::string printed;
  } answers[] = {
      {Reply(reply::Refused{"not now"}), "Refused: not now\n"},
      {Reply::done(), "Done\n"},
      {Reply(protection_service::Status{}), "Status { modules: [], folders: [], findings: FindingSummary"}};
  for (const auto& a : answers) {
    transport_->answer = [&](const Request&) -> FakeTransport::Answer { return a.reply; };
    EXPECT_EQ(web_protection("Corvantis", "on", setup()), 1);
    // Compares just the start, because the printed status goes on after the part given here.
    EXPECT_TRUE(printed().starts_with(a.printed));
  }
}

TEST_F(Tools, ANeedsAdminAnswerIsApprovedOnceAndAskedAgain) {
  // Counts the sends so that the first one is told to get an administrator and later ones succeed.
  // It has to go back to 0 before each new round.
  int sends = 0;
  transport_->answer = [&](const Request&) -> FakeTransport::Answer {
    return ++sends == 1 ? Reply(reply::NeedsAdmin{"that needs an administrator"}) : Reply::data(true);
  };
  // No approval function is set yet, so the permission counts as not given and the request isn't
  // sent a second time.
  EXPECT_EQ(web_protection("Corvantis", "on", setup()), 1);
  EXPECT_EQ(printed(), "Not switched: Administrator permission was not given.\n");
  EXPECT_EQ(transport_->sent().size(), 1u);

  sends = 0;
  transport_->clear();
  transport_->approval = [](const Request&) { return std::expected<void, std::string>(); };
  EXPECT_EQ(web_protection("Corvantis", "on", setup()), 0);
  EXPECT_EQ(printed(), "true\n");
  // The first send was turned down and the second came after the approval, so there are two.
  EXPECT_EQ(transport_->sent().size(), 2u);
  // Approval was asked once, for the very request that had been turned down and not for a general
  // permission.
  EXPECT_EQ(transport_->approved(), (std::vector<Request>{ops::WebProtection{web_protection::Mode::On}}));

  sends = 0;
  transport_->approval = [](const Request&) {
    return std::expected<void, std::string>(
        std::unexpected(std::string("the service did not accept it (code 1)")));
  };
  // If the approval fails, its own reason is printed. The cut-off tool begins the line with "Not
  // done", the web protection tool with "Not switched".
  EXPECT_EQ(network_cutoff("Corvantis", "release", "X", setup()), 1);
  EXPECT_EQ(printed(), "Not done: the service did not accept it (code 1)\n");
}

// A good form prints nothing: the approving copy's exit code alone answers.
TEST_F(Tools, TheApprovingCopySendsTheDigestOfItsKind) {
  const std::string digest(64, 'a');
  struct Case {
    std::string what, digest;
    FakeTransport::Answer answer;
    int code;
  };
  // Only a plain done counts as approved. Data is a success for the other tools but returns 1
  // here, like a refusal or a service that doesn't answer.
  const Case cases[] = {
      {"approved", digest, Reply::done(), 0},
      {"refused", digest, Reply(reply::Refused{"that can only be approved by an administrator"}), 1},
      {"data", digest, Reply::data(json::Value{{"on", false}}), 1},
      {"service not answering", digest, std::unexpected(std::string("the Corvantis service is not running")), 1},
  };
  for (const auto& c : cases) {
    transport_->answer = [&](const Request&) -> FakeTransport::Answer { return c.answer; };
    // The transport isn't cleared in this loop, so the count from before is needed to show that
    // each call sends exactly one request.
    const auto before = transport_->sent().size();
    EXPECT_EQ(protection_approve("Corvantis", "--protection-approve=usb", c.digest, setup()), c.code)
        << c.what;
    EXPECT_EQ(printed(), "") << c.what;
    const auto sent = transport_->sent();
    ASSERT_EQ(sent.size(), before + 1) << c.what;
    // What is sent is not the digest from the command line but one made from the kind and that
    // digest. An approval given for usb therefore doesn't fit a request of another kind.
    EXPECT_EQ(sent.back(), Request(ops::Approve{protection_service::approval_digest("usb", digest)}))
        << c.what;
  }
  // The digest in capitals approves the same request the asker digested.
  transport_->answer = [](const Request&) -> FakeTransport::Answer { return Reply::done(); };
  // The capitals are brought to small letters before the digest is made; otherwise the result
  // would differ from the one made from small letters below.
  EXPECT_EQ(protection_approve("Corvantis", "--protection-approve=firewall", std::string(64, 'A'), setup()),
            0);
  EXPECT_EQ(transport_->sent().back(),
            Request(ops::Approve{protection_service::approval_digest("firewall", digest)}));
  EXPECT_TRUE(transport_->approved().empty()) << "an approving copy never asks for approval itself";
}

// A kind or digest out of form, or the switch without its kind, is said in
// one line and answered with 2 before anything is sent.
TEST_F(Tools, AnApprovalOutOfFormSaysWhyAndAsksNothing) {
  const std::string digest(64, 'b');
  // The messages list the kinds in this order, so a new or moved kind has to be changed here as
  // well.
  const std::string kinds =
      "protection, web-protection, exclusions, usb, uninstall-password, backups, leftovers, watchers, "
      "network-cutoff, company, memory-test, firewall";
  struct Case {
    std::string what, first;
    std::optional<std::string> digest;
    std::string line;
  };
  // A missing digest is reported first, even if the kind is missing too. The case with the g has
  // the right length, 63 and 1 characters, so it fails on the character alone, while those with 63
  // and 65 digits fail on the length alone.
  const Case cases[] = {
      {"no digest", "--protection-approve=usb", std::nullopt,
       "Give the digest of the request to approve: --protection-approve=KIND DIGEST, where DIGEST is 64 "
       "hexadecimal digits."},
      {"nothing after the switch", "--protection-approve", std::nullopt,
       "Give the digest of the request to approve: --protection-approve=KIND DIGEST, where DIGEST is 64 "
       "hexadecimal digits."},
      {"a g among the digits", "--protection-approve=usb", std::string(63, 'a') + "g",
       "Not a request digest: " + std::string(63, 'a') + "g. A digest is 64 hexadecimal digits."},
      {"63 digits", "--protection-approve=usb", std::string(63, 'a'),
       "Not a request digest: " + std::string(63, 'a') + ". A digest is 64 hexadecimal digits."},
      {"65 digits", "--protection-approve=usb", std::string(65, 'a'),
       "Not a request digest: " + std::string(65, 'a') + ". A digest is 64 hexadecimal digits."},
      {"the switch without its kind", "--protection-approve", digest,
       "An approval names the kind of change it lets through: --protection-approve=KIND DIGEST, where KIND "
       "is "
       "one of " +
           kinds + "."},
      {"an empty kind", "--protection-approve=", digest,
       "An approval names the kind of change it lets through: --protection-approve=KIND DIGEST, where KIND "
       "is "
       "one of " +
           kinds + "."},
      {"a kind with no action of its own", "--protection-approve=everything", digest,
       "Not a kind of change: everything. KIND is one of " + kinds + "."},
  };
  // The transport would approve anything, so a malformed approval that got through would show up
  // as an exit code of 0.
  transport_->answer = [](const Request&) -> FakeTransport::Answer { return Reply::done(); };
  for (const auto& c : cases) {
    EXPECT_EQ(protection_approve("Corvantis", c.first, c.digest, setup()), 2) << c.what;
    EXPECT_EQ(printed(), c.line + "\n") << c.what;
  }
  EXPECT_TRUE(transport_->sent().empty());
}

}  // namespace
}  // namespace app_lib::cli
