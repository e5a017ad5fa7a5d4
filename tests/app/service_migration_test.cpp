// The app's company enrolment handed to the service: what the service's
// answer does to the app's copy, and that an enrolment the app made after the
// move (while the service was down) goes across by itself.
#include "app/service_migration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/records/record.h"

namespace app_lib::protection_service::migration {
namespace service_migration_test {

// A service that answers each hand-over with one word (or refuses it) and
// keeps what it was handed.
class HandOverService : public PipeTransport {
 public:
  // Left unset, the reply carries the number 7 instead of text, which covers an answer that is not
  // a word at all.
  std::optional<std::string> word;
  // Takes precedence over word. send() records the request before looking at this, so a refused
  // hand-over still shows up in handed.
  std::optional<std::string> refusal;
  mutable std::vector<fleet::FleetHandOver> handed;
  std::expected<Reply, std::string> send(const Request& request) const override {
    if (const auto* asked = std::get_if<ops::ImportFleet>(&request.value)) handed.push_back(asked->fleet);
    if (refusal) return Reply(reply::Refused{*refusal});
    return Reply::data(word ? json::Value(*word) : json::Value(7));
  }
  std::expected<void, std::string> approve(const Request&) const override { return {}; }
};

// The app's stored enrolment, held in memory. The functions made by store() keep a pointer to this
// object, so it must stay in place and outlive them.
struct AppCopy {
  std::optional<fleet::FleetHandOver> held;
  // Makes the load fail even while held has a value, so that a failed read can be told apart from
  // an empty store.
  bool unreadable = false;
  int cleared = 0;
  EnrollmentStore store() {
    return {[this]() -> std::expected<std::optional<fleet::FleetHandOver>, std::string> {
              if (unreadable) return std::unexpected(std::string("the settings do not read"));
              return held;
            },
            [this] {
              ++cleared;
              held.reset();
            }};
  }
};

fleet::FleetHandOver enrolment() {
  fleet::FleetHandOver e;
  e.token = "device-token";
  e.organization = "Acme";
  e.device_id = "device-1";
  return e;
}

TEST(EnrollmentHandOver, TheAppsCopyIsClearedOnlyWhenTheServiceHoldsAnEnrolment) {
  struct Case {
    std::optional<std::string> word;
    bool cleared;
  };
  // The first four answers clear the copy. "not_kept", an unknown word and an answer that is not
  // text must leave it, or the app would drop an enrolment that nobody has confirmed.
  const Case cases[] = {
      {"held", true},       {"same_company", true}, {"other_company", true}, {"left", true},
      {"not_kept", false},  {"no_such_word", false}, {std::nullopt, false},  // not a word at all
  };
  for (const auto& c : cases) {
    auto service = std::make_shared<HandOverService>();
    service->word = c.word;
    AppCopy copy;
    copy.held = enrolment();
    Attempt attempt{AttemptKind::HandOver, nullptr, nullptr, service, copy.store()};
    run(attempt);
    ASSERT_EQ(service->handed.size(), 1u) << c.word.value_or("7");
    EXPECT_EQ(service->handed[0], enrolment());
    EXPECT_EQ(copy.cleared, c.cleared ? 1 : 0) << c.word.value_or("7");
    // The two checks agree because clearing resets held: "held" gives one clear and nothing
    // waiting, "not_kept" gives no clear and an enrolment still waiting.
    EXPECT_EQ(enrollment_waiting(copy.store()), !c.cleared) << c.word.value_or("7");
  }
}

TEST(EnrollmentHandOver, NothingIsSentWithoutAnEnrolmentOrWhenTheServiceRefuses) {
  auto service = std::make_shared<HandOverService>();
  AppCopy none;
  EXPECT_FALSE(enrollment_waiting(none.store()));
  EXPECT_FALSE(enrollment_waiting(EnrollmentStore{}));
  run(Attempt{AttemptKind::HandOver, nullptr, nullptr, service, none.store()});
  EXPECT_TRUE(service->handed.empty());

  AppCopy unreadable;
  unreadable.held = enrolment();
  unreadable.unreadable = true;
  // An enrolment is held here, but a store that cannot be read counts as nothing waiting.
  EXPECT_FALSE(enrollment_waiting(unreadable.store()));

  service->refusal = "The protection service does not answer import_fleet requests.";
  AppCopy kept;
  kept.held = enrolment();
  run(Attempt{AttemptKind::HandOver, nullptr, nullptr, service, kept.store()});
  // The run without an enrolment sent nothing through this same service, so the one request is the
  // refused one.
  EXPECT_EQ(service->handed.size(), 1u);
  EXPECT_EQ(kept.cleared, 0);
  EXPECT_TRUE(enrollment_waiting(kept.store()));
}

}  // namespace service_migration_test
}  // namespace app_lib::protection_service::migration
