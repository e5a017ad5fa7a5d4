// The advisories: the request and its reply read from recorded answers, the
// task's cycle over a settings map, when a software check is due, and the
// security notice with the installed-programs fingerprint.
#include <gtest/gtest.h>

#include <map>

#include "engine/advisories/advisories.h"
#include "engine/advisories/notices.h"
#include "engine/software/update_list.h"
#include "net/api/client.h"
#include "store/db/database.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::software_checks {
namespace advisories_test {

using app_lib::software::AdvisoryKind;
using app_lib::software::AdvisoryList;
using test_support::ApiStub;
using test_support::StubReply;

// Made to test the reader's tolerance: an unknown kind word, an entry without cves, a tag inside
// the body and an extra field beside data.
constexpr std::string_view kRecordedList =
    R"({"data":{"version":"2026-12-30","advisories":[)"
    R"({"id":7,"kind":"security","package":"Vendor.Browser","below":"121.0","cves":["CVE-2026-1"],)"
    R"("exploited":true,"title":"Browser fix","url":"https://example.test/7"},)"
    R"({"id":8,"kind":"retired","package":"Vendor.Old","line":"3.","title":"Old line"}],"etag":"inner"},"other":1})";

api::Response reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  api::Response r;
  r.status.code = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TEST(SoftwareAdvisoriesReply, RecordedAnswersReadAsTheListOrTheirFailure) {
  auto read = api::software::read_advisories_reply(reply(200, std::string(kRecordedList), {{"ETag", "\"v42\""}}));
  ASSERT_TRUE(read) << read.error();
  // std::get throws if the answer is NotModified, so this also checks that a 200 reads as a list.
  const auto& list = std::get<AdvisoryList>(*read);
  EXPECT_EQ(list.version, "2026-12-30");
  ASSERT_EQ(list.advisories.size(), 2u);
  EXPECT_TRUE(list.advisories[0].exploited);
  EXPECT_EQ(list.advisories[1].kind, AdvisoryKind::Unknown) << "a kind word this build does not know";
  // A missing cves field reads as an empty list, not as an error.
  EXPECT_TRUE(list.advisories[1].cves.empty());
  EXPECT_EQ(list.etag, "\"v42\"") << "the header's tag replaces the body's";

  // Gives the error text, or "read" when there is none, so that success and failure can be
  // compared in the same way.
  const auto failure = [](const api::Response& r) {
    auto answer = api::software::read_advisories_reply(r);
    return answer ? std::string("read") : answer.error();
  };
  // A 304 is an answer of its own, not a failure, and its empty body is not parsed.
  EXPECT_TRUE(std::holds_alternative<api::software::NotModified>(*api::software::read_advisories_reply(reply(304, ""))));
  EXPECT_EQ(failure(reply(404, "")), "the server answered 404 Not Found");
  // A null data, a missing data and an empty version all count as no list, which is kept apart
  // from a list that cannot be read.
  EXPECT_EQ(failure(reply(200, R"({"data":null})")), "the server's answer held no list");
  EXPECT_EQ(failure(reply(200, R"({})")), "the server's answer held no list");
  EXPECT_EQ(failure(reply(200, R"({"data":{"version":"","advisories":[]}})")), "the server's answer held no list");
  // One incomplete entry fails the whole list; it is not skipped. Only the start of the message is
  // compared, since the rest is the parser's detail.
  EXPECT_TRUE(failure(reply(200, R"({"data":{"version":"1","advisories":[{"id":1,"kind":"security","package":"p"}]}})"))
                  .starts_with("the list could not be read: "));
  // A key given twice is an error here; neither of the two values is picked.
  EXPECT_TRUE(failure(reply(200, R"({"data":null,"data":null})")).starts_with("the list could not be read: "));
  // The body is two bytes long, so the refusal comes from the stated length alone: 4 × 1024 × 1024
  // is 4,194,304, and the header says one more.
  EXPECT_EQ(failure(reply(200, "{}", {{"Content-Length", "4194305"}})), "the list is larger than 4 MB");
  auto exactly = reply(200, std::string(R"({"data":{"version":"1","advisories":[]}})"));
  // Spaces after the value are still valid JSON, so the padding changes the size and nothing else.
  // One more space below crosses the limit, this time with no length header.
  exactly.body.resize(api::software::kAdvisoriesMaxBytes, ' ');
  EXPECT_EQ(failure(exactly), "read") << "4,194,304 bytes are accepted";
  exactly.body += ' ';
  EXPECT_EQ(failure(exactly), "the list is larger than 4 MB");

  // The two bytes of é lie above the ASCII range. Only the tag is dropped: the list is still read,
  // and without a tag the next request has nothing to send.
  auto odd_tag = api::software::read_advisories_reply(reply(200, std::string(kRecordedList), {{"ETag", "caf\xC3\xA9"}}));
  EXPECT_FALSE(std::get<AdvisoryList>(*odd_tag).etag) << "a tag with a byte above 0x7E is no tag";
}

TEST(SoftwareAdvisoriesReply, TheRequestCarriesTheStoredTag) {
  ApiStub stub;
  auto recorded = StubReply::json(200, std::string(kRecordedList));
  // A weak tag, with its W/ prefix and quotes, to show that the text is kept and sent back exactly
  // as it came.
  recorded.headers = {{"ETag", "W/\"9\""}};
  stub.reply("GET", std::string(api::software::kAdvisoriesPath), recorded);
  auto client = api::ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()});
  ASSERT_TRUE(client);
  auto first = api::software::advisories(**client, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(std::get<AdvisoryList>(*first).etag, "W/\"9\"");
  (void)api::software::advisories(**client, std::string("W/\"9\""));
  // The stub answers both requests with the same list; what matters is how the requests differ.
  const auto sent = stub.requests_to(api::software::kAdvisoriesPath);
  ASSERT_EQ(sent.size(), 2u);
  // Without a stored tag the header is left out altogether, not sent empty.
  EXPECT_FALSE(sent[0].header("If-None-Match"));
  EXPECT_EQ(sent[1].header("If-None-Match"), "W/\"9\"");
  EXPECT_EQ(sent[1].header("Accept"), "application/json");
  // The list is asked for without credentials.
  EXPECT_FALSE(sent[1].header("Authorization"));
}

// Seconds from a fixed moment, so that no result depends on the real clock. A negative value is a
// time before that moment.
DateTime at(std::int64_t seconds) {
  return DateTime::from_unix(1798000000 + seconds);
}

TEST(SoftwareAdvisoriesTask, WhenToAskAndWhenToCheck) {
  const auto asked = at(0).to_rfc3339_offset();
  // With true the wait is a day, with false an hour. The limit itself is due: 86,399 seconds is
  // too early, 86,400 is not.
  EXPECT_FALSE(ask_due(asked, true, at(86399)));
  EXPECT_TRUE(ask_due(asked, true, at(86400)));
  EXPECT_FALSE(ask_due(asked, false, at(3599)));
  EXPECT_TRUE(ask_due(asked, false, at(3600)));
  EXPECT_FALSE(ask_due(asked, true, at(-10))) << "an ask time ahead counts as recent";
  // A stored time that cannot be read counts as never asked, so damaged settings lead to an ask
  // and not to endless waiting.
  EXPECT_TRUE(ask_due(std::string("not a time"), true, at(0)));
  EXPECT_TRUE(ask_due(std::nullopt, true, at(0)));

  // Sixty-four characters, the length of a real fingerprint.
  const std::string fp(64, 'a');
  const std::string other(64, 'b');
  // A failed check an hour old or less holds everything back.
  EXPECT_FALSE(should_check(at(0), at(0), fp, other, at(3599)));
  // At 3,600 seconds the failed check no longer holds anything back, and the changed fingerprint
  // makes a check due, although the good check is only an hour old.
  EXPECT_TRUE(should_check(at(0), at(0), fp, other, at(3600)));
  // With no good check stored one is due at once, even for the same programs.
  EXPECT_TRUE(should_check(std::nullopt, std::nullopt, fp, fp, at(0)));
  // With the same programs a good check lasts a day, and again the limit itself is due.
  EXPECT_FALSE(should_check(at(0), std::nullopt, fp, fp, at(86399)));
  EXPECT_TRUE(should_check(at(0), std::nullopt, fp, fp, at(86400)));
  // Other programs than at the last check make one due after ten seconds, well within the day.
  EXPECT_TRUE(should_check(at(0), std::nullopt, fp, other, at(10)));
  EXPECT_TRUE(should_check(at(0), std::nullopt, std::string("short"), fp, at(10)));
  // Only checked_at is taken from the stored check. +00:00 and Z name the same moment, so the two
  // times are equal.
  EXPECT_EQ(checked_at_of(std::string(R"({"checked_at":"2026-12-30T10:00:00+00:00","apps":[]})")),
            DateTime::parse_rfc3339("2026-12-30T10:00:00Z").value());
  // Broken text gives no time, which should_check treats like a check that was never made.
  EXPECT_FALSE(checked_at_of(std::string("{broken")));
}

struct TaskProbe {
  std::map<std::string, std::string, std::less<>> settings;
  // The tag each ask carried, in order; an empty value is an ask made without one.
  std::vector<std::optional<std::string>> asked_with;
  std::expected<api::software::AdvisoriesAnswer, std::string> answer = std::unexpected(std::string("down"));
  int checks = 0;
  int wakes = 0;
  DateTime now = at(0);

  // The functions hold a pointer to this probe, so it must outlive the parts and stay where it is.
  // Because they read it when called, a test can change answer or now after the parts are made.
  // Parts made by separate calls share the same settings.
  CycleParts parts() {
    CycleParts p;
    p.settings.get = [this](std::string_view k) -> std::optional<std::string> {
      auto it = settings.find(k);
      if (it == settings.end()) return std::nullopt;
      return it->second;
    };
    p.settings.set = [this](std::string_view k, std::string_view v) { settings[std::string(k)] = std::string(v); };
    p.fetch = [this](const std::optional<std::string>& etag) {
      asked_with.push_back(etag);
      return answer;
    };
    // Always the same fingerprint, so the installed programs never seem to change by themselves.
    p.fingerprint = [] { return std::string(64, 'f'); };
    // Only counts. No check result is stored, so a test that needs a good check has to write it
    // into the settings itself.
    p.run_software_check = [this] { ++checks; };
    p.wake_if_due = [this] { ++wakes; };
    p.now = [this] { return now; };
    return p;
  }
};

TEST(SoftwareAdvisoriesTask, ACycleAsksKeepsTheListAndChecksWhenItChanged) {
  TaskProbe probe;
  auto list = *api::software::read_advisories_reply(reply(200, std::string(kRecordedList), {{"ETag", "t1"}}));
  probe.answer = list;
  // A fresh install: asked, the list kept, and a check runs because it changed.
  auto out = run_cycle(probe.parts());
  EXPECT_TRUE(out.asked);
  EXPECT_TRUE(out.list_changed);
  EXPECT_EQ(probe.checks, 1);
  EXPECT_EQ(probe.wakes, 1);
  ASSERT_TRUE(load_advisories(probe.parts().settings));
  // The tag is kept with the list, so that the next ask can send it.
  EXPECT_EQ(load_advisories(probe.parts().settings)->etag, "t1");
  // The time of the ask is stored too; it decides when the next one is due.
  EXPECT_EQ(probe.settings[std::string(kAdvisoriesAskedKey)], at(0).to_rfc3339_offset());

  // A day later the same list with another tag is unchanged; it is kept with
  // its new tag and the check follows should_check (a good check of today and
  // the same programs: none).
  probe.settings[std::string(kCheckKey)] = R"({"checked_at":")" + at(86000).to_rfc3339_offset() + R"("})";
  // The same 64 letters the probe reports. With a good check at 86,000 and now at 86,400, that
  // check is 400 seconds old, so neither age nor programs call for another.
  probe.settings[std::string(kCheckSeenKey)] = std::string(64, 'f');
  auto same = std::get<AdvisoryList>(list);
  same.etag = "t2";
  probe.answer = same;
  // Exactly a day after the first ask, the earliest moment at which the next one is due.
  probe.now = at(86400);
  out = run_cycle(probe.parts());
  EXPECT_TRUE(out.asked);
  EXPECT_FALSE(out.list_changed);
  EXPECT_EQ(probe.checks, 1);
  // The ask went out with the tag stored before it; t2 arrives only with this answer.
  EXPECT_EQ(probe.asked_with.back(), "t1");
  EXPECT_EQ(load_advisories(probe.parts().settings)->etag, "t2");

  // A failed ask with a list kept: the list stays, the next ask comes an hour later.
  probe.answer = std::unexpected(std::string("the server could not be reached: refused"));
  // A day after the last ask, so the cycle does ask and meets the failure.
  probe.now = at(2 * 86400);
  out = run_cycle(probe.parts());
  EXPECT_EQ(out.failure, "the server could not be reached: refused");
  EXPECT_EQ(load_advisories(probe.parts().settings)->etag, "t2");
  probe.now = at(2 * 86400 + 3599);
  // One second short of an hour after the failed ask, so nothing is asked; the next cycle, one
  // second later, does ask.
  EXPECT_FALSE(run_cycle(probe.parts()).asked);
  probe.now = at(2 * 86400 + 3600);
  EXPECT_TRUE(run_cycle(probe.parts()).asked);

  // Not modified changes nothing.
  probe.answer = api::software::NotModified{};
  // Long enough after the last ask for the day's wait as well as the hour's.
  probe.now = at(4 * 86400);
  out = run_cycle(probe.parts());
  EXPECT_TRUE(out.asked);
  EXPECT_FALSE(out.list_changed);
  EXPECT_EQ(load_advisories(probe.parts().settings)->etag, "t2");
}

TEST(SoftwareAdvisoriesTask, AFailedAskIsShownWithTheStatusUntilTheServiceAnswersAgain) {
  test_support::TempFolder temp;
  auto database = db::Database::open(temp.path());
  ASSERT_TRUE(database) << database.error().display();
  TaskProbe probe;
  auto parts = probe.parts();
  // The settings now live in a real database, because current_status reads the failure from there;
  // the clock, the answers and the counters are still the probe's.
  parts.settings = settings_of(*database);
  // Reads the status anew at each call, so that it shows what the last cycle stored.
  const auto failed = [&] { return software_updates::current_status(database->get(), false).advisories_failed; };
  EXPECT_EQ(failed(), std::nullopt);

  probe.answer = std::unexpected(std::string("the server could not be reached: refused"));
  ASSERT_TRUE(run_cycle(parts).failure);
  EXPECT_EQ(failed(), "the server could not be reached: refused");
  auto stored = parts.settings.get(software_updates::kAdvisoriesFailedKey);
  ASSERT_TRUE(stored);
  // The stored failure also has the time of the failed ask, taken from the probe's clock.
  EXPECT_EQ(codec::from_text<app_lib::software::AdvisoriesFailure>(*stored)->at, at(0).to_rfc3339_offset());

  // Any answer clears it, an unchanged list as well as a new one.
  std::int64_t t = 0;
  for (const std::expected<api::software::AdvisoriesAnswer, std::string>& answer :
       {std::expected<api::software::AdvisoriesAnswer, std::string>(api::software::NotModified{}),
        std::expected<api::software::AdvisoriesAnswer, std::string>(
            *api::software::read_advisories_reply(reply(200, std::string(kRecordedList))))}) {
    // Each round first brings the failure back; otherwise the second answer would have nothing to
    // clear.
    probe.answer = std::unexpected(std::string("timed out"));
    // Two days before each cycle, so every ask is due: the rounds run at days 2 and 4, then 6 and
    // 8.
    probe.now = at(t += 2 * 86400);
    ASSERT_TRUE(run_cycle(parts).failure);
    EXPECT_EQ(failed(), "timed out");
    probe.answer = answer;
    probe.now = at(t += 2 * 86400);
    ASSERT_TRUE(run_cycle(parts).asked);
    EXPECT_EQ(failed(), std::nullopt);
  }
}

TEST(SoftwareAdvisoriesTask, WithoutAClientTheListCountsAsUnchanged) {
  TaskProbe probe;
  auto parts = probe.parts();
  // No fetch function is how a cycle is told that there is no client; it must be checked for
  // before it is called.
  parts.fetch = nullptr;
  const auto out = run_cycle(parts);
  EXPECT_FALSE(out.asked);
  EXPECT_EQ(probe.checks, 1) << "no good check stored: one runs";
  EXPECT_TRUE(probe.asked_with.empty());
}

TEST(SoftwareSecurityNotices, FingerprintNoticeAndStoring) {
  EXPECT_EQ(installed_fingerprint({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::vector<ProgramFacts> programs = {{"Editor", "1.2", false}, {"Viewer", std::nullopt, true}};
  auto changed = programs;
  // Only this flag changes while name and version stay, so the fingerprint has to cover it as
  // well.
  changed[1].for_this_user = false;
  EXPECT_EQ(installed_fingerprint(programs), installed_fingerprint(programs));
  EXPECT_NE(installed_fingerprint(programs), installed_fingerprint(changed));
  EXPECT_EQ(installed_fingerprint(programs).size(), 64u);

  // Three apps but one to report: the flag set on the second keeps its security update out of the
  // count, and the third is up to date.
  const std::vector<AppFacts> two = {{"security_update", false}, {"security_update", true}, {"up_to_date", false}};
  auto notice = security_notice(true, two, std::nullopt, at(0));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "1 app has a security update");
  EXPECT_EQ(notice->page, "/software");
  const std::vector<AppFacts> three(3, AppFacts{"security_update", false});
  // The wording changes with the count, verb included: "1 app has" but "3 apps have".
  EXPECT_EQ(security_notice(true, three, std::nullopt, at(0))->title, "3 apps have a security update");
  // At most one notice a day, counted from the last one: 86,399 seconds is too soon, 86,400 is
  // enough.
  EXPECT_FALSE(security_notice(true, three, at(0).to_rfc3339_offset(), at(86399)));
  EXPECT_TRUE(security_notice(true, three, at(0).to_rfc3339_offset(), at(86400)));
  // A last notice time that cannot be read does not hold the notice back.
  EXPECT_TRUE(security_notice(true, three, std::string("garbled"), at(0)));
  // With the first argument false no notice is made, however many updates there are.
  EXPECT_FALSE(security_notice(false, three, std::nullopt, at(0)));

  std::map<std::string, std::string, std::less<>> stored;
  // Both functions work on the map by reference, so stored shows directly what store_check wrote.
  SettingsAccess settings{[&](std::string_view k) -> std::optional<std::string> {
                            auto it = stored.find(k);
                            return it == stored.end() ? std::nullopt : std::optional<std::string>(it->second);
                          },
                          [&](std::string_view k, std::string_view v) { stored[std::string(k)] = std::string(v); }};
  EXPECT_TRUE(store_check(settings, R"({"checked_at":"x","apps":[],"unavailable":null})"));
  // A failed check goes under its own key and leaves the last good result alone, so x is still the
  // stored check afterwards.
  EXPECT_TRUE(store_check(settings, R"({"checked_at":"y","unavailable":{"kind":"failed","message":"m"}})"));
  EXPECT_EQ(stored["software_check"], R"({"checked_at":"x","apps":[],"unavailable":null})");
  EXPECT_NE(stored["software_check_failed"].find("failed"), std::string::npos);
  // no_winget is unavailable too, but it is kept as a result: it replaces the stored check and
  // empties the failure left by y.
  EXPECT_TRUE(store_check(settings, R"({"checked_at":"z","unavailable":{"kind":"no_winget"}})"));
  EXPECT_EQ(stored["software_check_failed"], "");
  EXPECT_NE(stored["software_check"].find("no_winget"), std::string::npos);
  // Valid JSON, but an array and not an object, so it is refused.
  EXPECT_FALSE(store_check(settings, "[1]"));
}

}  // namespace advisories_test
}  // namespace app_lib::software_checks
