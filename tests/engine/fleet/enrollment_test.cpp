// The enrolment kept in the settings: the sealed device token and how it is
// read, the machine id, the companies left, who joined, clearing and the
// hand-over from the desktop app to the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "engine/fleet/enrollment.h"
#include "engine/fleet/fleet_db_fixture.h"
#include "engine/scanner/scoped_env.h"
#include "store/db/settings.h"

namespace app_lib::fleet {
namespace {

namespace sq = db::sqlite;
using db::testing::LogCapture;

class FleetEnrollment : public testing::FleetDbTest {
 protected:
  std::string sealed_text(std::string_view token) {
    auto sealed = sq::seal_value(token, sq::SealPurpose::FleetDeviceToken);
    EXPECT_TRUE(sealed) << sealed.error();
    return sealed.value_or("");
  }
};

TEST_F(FleetEnrollment, TokenIsKeptSealedAndReadBack) {
  EXPECT_EQ(unseal_token(db()), TokenState(NoToken{}));
  ASSERT_TRUE(seal_token(db(), "tok-secret-1"));
  EXPECT_EQ(stored(kDeviceTokenKey), "");
  EXPECT_TRUE(stored(kDeviceTokenSealedKey).starts_with("dpapi1:"));
  EXPECT_EQ(stored(kDeviceTokenSealedKey).find("tok-secret-1"), std::string::npos);
  EXPECT_EQ(device_token(db()), "tok-secret-1");
}

TEST_F(FleetEnrollment, ReadingPrefersWhatOpens) {
  struct Case {
    const char* name;
    std::string plain;
    std::string sealed;
    TokenState want;
  };
  const std::string other_label =
      *sq::seal_value("from-sign-in", sq::SealPurpose::SignInToken);  // opens for another purpose only
  const Case cases[] = {
      {"sealed wins", "plain-tok", sealed_text("sealed-tok"), OpenToken{"sealed-tok"}},
      {"plain when sealed does not open", "plain-tok", other_label, OpenToken{"plain-tok"}},
      {"sealed plain that does not open", other_label, "", BrokenToken{}},
      {"not sealed at all", "", "garbage", BrokenToken{"it is not sealed"}},
      {"plain alone", "plain-tok", "", OpenToken{"plain-tok"}},
      {"plain sealed and opening", sealed_text("p2"), "", OpenToken{"p2"}},
      {"nothing", "", "", NoToken{}},
  };
  for (const auto& c : cases) {
    put(kDeviceTokenKey, c.plain);
    put(kDeviceTokenSealedKey, c.sealed);
    const TokenState got = unseal_token(db());
    if (std::holds_alternative<BrokenToken>(c.want) && std::get<BrokenToken>(c.want).reason.empty()) {
      EXPECT_TRUE(std::holds_alternative<BrokenToken>(got)) << c.name;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST_F(FleetEnrollment, BrokenTokenIsLoggedOncePerProcessAndKept) {
  put(kDeviceTokenSealedKey, sealed_text("t"));
  use_account("config-b");  // another account: the sealed token does not open here
  forget_token_warning();
  LogCapture log("app_lib::fleet");
  EXPECT_EQ(device_token(db()), std::nullopt);
  EXPECT_EQ(device_token(db()), std::nullopt);
  EXPECT_EQ(log.count_starting("This computer's company enrollment does not open on this account ("), 1u);
  EXPECT_TRUE(stored(kDeviceTokenSealedKey).starts_with("dpapi1:"));
  forget_token_warning();
  EXPECT_EQ(device_token(db()), std::nullopt);
  EXPECT_EQ(log.count_starting("This computer's company enrollment does not open on this account ("), 2u);
}

TEST_F(FleetEnrollment, TokenThatCannotBeSealedIsNeverStored) {
  put(kDeviceTokenKey, "");
  put(kDeviceTokenSealedKey, "");
  use_account_that_cannot_seal();
  auto kept = seal_token(db(), "tok-clear-never");
  ASSERT_FALSE(kept);
  EXPECT_FALSE(kept.error().empty());
  EXPECT_EQ(stored(kDeviceTokenKey), "");
  EXPECT_EQ(stored(kDeviceTokenSealedKey), "");
  EXPECT_EQ(unseal_token(db()), TokenState(NoToken{}));
}

TEST_F(FleetEnrollment, StartUpSealsAPlainTokenOnlyWhenItCan) {
  put(kDeviceTokenKey, "old-plain");
  store_sealed_token(db());
  EXPECT_EQ(stored(kDeviceTokenKey), "");
  EXPECT_EQ(device_token(db()), "old-plain");

  // A sealed copy of another token leaves both as they are.
  put(kDeviceTokenKey, "plain-two");
  const std::string other = stored(kDeviceTokenSealedKey);
  store_sealed_token(db());
  EXPECT_EQ(stored(kDeviceTokenKey), "plain-two");
  EXPECT_EQ(stored(kDeviceTokenSealedKey), other);

  // Sealing fails: everything stays.
  put(kDeviceTokenSealedKey, "");
  use_account_that_cannot_seal();
  LogCapture log("app_lib::fleet");
  store_sealed_token(db());
  EXPECT_EQ(stored(kDeviceTokenKey), "plain-two");
  EXPECT_EQ(stored(kDeviceTokenSealedKey), "");
  EXPECT_EQ(log.count_starting("The company enrollment could not be sealed; it stays as it was: "), 1u);
}

TEST_F(FleetEnrollment, MachineIdFromTheGuidOrAStoredSeed) {
  const std::string guid = "4c4c4544-0031-3510-8052-b3c04f4d3732";
  const std::string reg_out =
      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n    MachineGuid    REG_SZ    " + guid +
      "\r\n";
  const std::string from_guid = machine_seed_from(db(), reg_out, {});
  EXPECT_EQ(from_guid, machine_id_of(guid));
  EXPECT_EQ(from_guid.size(), 64u);
  EXPECT_EQ(from_guid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(stored(kMachineSeedKey), "(none)");
  EXPECT_NE(machine_id_of(guid), token_left_digest(guid));  // the two labels differ

  // A word of 31 characters, no output, or no such line: the stored seed, made once.
  const std::optional<std::string> fallbacks[] = {"    MachineGuid    REG_SZ    " + std::string(31, 'a'),
                                                  std::nullopt, "ERROR: not found\r\n"};
  const std::string first = machine_seed_from(db(), fallbacks[0], {});
  EXPECT_EQ(stored(kMachineSeedKey).size(), 36u);
  for (const auto& out : fallbacks) EXPECT_EQ(machine_seed_from(db(), out, {}), first);
  EXPECT_EQ(first, machine_id_of(stored(kMachineSeedKey)));
}

// Without an id of the system's, the app and the service, each with a database
// of its own, give the console the one id of the service's seed file; the
// app never writes that file, and a process whose service never kept one
// falls back to its own stored seed.
TEST_F(FleetEnrollment, WithoutTheSystemsIdBothProcessesTakeTheServicesSeed) {
  const auto file = temp_.path() / "machine" / std::string(kMachineSeedFileName);
  auto app_db = db::testing::open_or_fail(temp_.path() / "app-data");
  ASSERT_TRUE(app_db);

  // Before the service ever ran: the app's own seed, and no file made.
  const std::string alone = machine_seed_from(*app_db, std::nullopt, file);
  EXPECT_FALSE(std::filesystem::exists(file));

  // The service that joined under an older release keeps that seed for all.
  put(kMachineSeedKey, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  keep_service_machine_seed(db(), file);
  EXPECT_EQ(service_machine_seed(file), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
  const std::string service = machine_seed_from(db(), std::nullopt, file);
  EXPECT_EQ(service, machine_id_of("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
  EXPECT_EQ(machine_seed_from(*app_db, "ERROR: not found\r\n", file), service);
  EXPECT_NE(alone, service);

  // A second start keeps the file as it is; one that holds no seed is made anew.
  keep_service_machine_seed(db(), file);
  EXPECT_EQ(machine_seed_from(*app_db, std::nullopt, file), service);
  for (const char* junk : {"", "not a seed", "6f9619ff-8b86-d011-b42d-00c04fc964ff-and-more"}) {
    std::ofstream(file, std::ios::trunc) << junk;
    EXPECT_EQ(service_machine_seed(file), std::nullopt) << junk;
  }
  put(kMachineSeedKey, "");
  keep_service_machine_seed(db(), file);
  const auto made = service_machine_seed(file);
  ASSERT_TRUE(made);
  EXPECT_EQ(stored(kMachineSeedKey), *made);
  EXPECT_EQ(machine_seed_from(*app_db, std::nullopt, file), machine_id_of(*made));
}

// The machine id comes from the computer's own id file through the GUID query
// that every process of the computer asks alike, so the app and the service
// give the console one id; without a readable file, the stored seed.
TEST_F(FleetEnrollment, TheMachineIdIsTheComputersOwnIdFile) {
  using engine::scanner::testing::ScopedEnv;
  // The query runs the program's own tools, as the installed program does.
  platform::Folders folders = platform::folders();
  folders.tools = std::filesystem::path(CORVANTIS_PROGRAM).parent_path() / "tools";
  platform::set_folders(folders);
  // This computer's own file, read as the system keeps it.
  std::ifstream own("/etc/machine-id");
  std::string id;
  own >> id;
  if (id.size() == 32) {
    const std::string guid =
        id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" + id.substr(20);
    EXPECT_EQ(machine_seed(db()), machine_id_of(guid));
    EXPECT_EQ(stored(kMachineSeedKey), "(none)");
  }

  const auto file = std::filesystem::temp_directory_path() / ("corvantis-machine-id-" + std::to_string(::getpid()));
  struct Cases {
    std::string content;
    std::optional<std::string> guid;  // none: the stored seed
  } cases[] = {
      {"0123456789ABCDEF0123456789abcdef\n", "01234567-89ab-cdef-0123-456789abcdef"},
      {"0123456789abcdef0123456789abcde\n", std::nullopt},  // 31 digits
      {"00000000000000000000000000000000\n", std::nullopt},
      {"not an id at all, but 32 letters", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(file) << c.content;
    ScopedEnv set("CORVANTIS_MACHINE_ID_FILE", file.string());
    const std::string seed = machine_seed(db());
    if (c.guid) {
      EXPECT_EQ(seed, machine_id_of(*c.guid)) << c.content;
    } else {
      EXPECT_EQ(seed, machine_id_of(stored(kMachineSeedKey))) << c.content;
    }
  }
  std::filesystem::remove(file);
  ScopedEnv none("CORVANTIS_MACHINE_ID_FILE", "");
  EXPECT_EQ(machine_seed(db()), machine_id_of(stored(kMachineSeedKey)));
}

TEST_F(FleetEnrollment, CompaniesLeftAndWhoJoined) {
  tokens_left(db());  // no token: nothing
  EXPECT_TRUE(tokens_left_list(db()).empty());
  for (int i = 0; i < 22; ++i) {
    ASSERT_TRUE(seal_token(db(), "tok-" + std::to_string(i)));
    tokens_left(db());
    tokens_left(db());  // the same digest once
  }
  const auto left = tokens_left_list(db());
  ASSERT_EQ(left.size(), kTokensLeftKept);
  EXPECT_EQ(left.front(), token_left_digest("tok-2"));
  EXPECT_EQ(left.back(), token_left_digest("tok-21"));

  // The service keeps the list of who joined (one entry a person).
  put(kJoinedByKey, R"(["S-1-5-21-1","S-1-5-21-2"])");
  EXPECT_EQ(joined_by(db()), (std::vector<std::string>{"S-1-5-21-1", "S-1-5-21-2"}));
  EXPECT_TRUE(joined_by_contains(db(), ""));
  EXPECT_TRUE(joined_by_contains(db(), "S-1-5-21-2"));
  EXPECT_FALSE(joined_by_contains(db(), "S-1-5-21"));
  put(kJoinedByKey, "not a list");
  EXPECT_TRUE(joined_by(db()).empty());
}

TEST_F(FleetEnrollment, ClearingKeepsWhatSurvives) {
  ASSERT_TRUE(seal_token(db(), "tok"));
  tokens_left(db());
  const std::pair<std::string_view, std::string_view> before[] = {
      {kOrgNameKey, "Acme"},          {kDeviceIdKey, "d1"},           {kOwnKey, "true"},
      {kEnrolledAtKey, "2025-01-01T00:00:00+00:00"}, {kLastReportAtKey, "x"}, {kMemberSinceKey, "y"},
      {kJoinedByKey, R"(["S-1"])"},   {kProgramsByKey, R"(["", "S-1"])"}, {"fleet_programs_of:S-1", "[]"},
      {"fleet_programs_of:", "[]"},   {"fleet_threats_sent", R"(["a"])"}, {"fleet_location", "{}"},
      {"fleet_web_protection_company", R"({"on":true})"}, {kLastErrorKey, "kept"},
      {kInvitationDeclinedKey, "Acme"}, {kMachineSeedKey, "seed"},
  };
  for (const auto& [key, value] : before) put(key, value);
  clear_enrollment(db());
  for (std::string_view key : {kDeviceTokenKey, kDeviceTokenSealedKey, kOrgNameKey, kDeviceIdKey, kOwnKey,
                               kEnrolledAtKey, kLastReportAtKey, kMemberSinceKey, kJoinedByKey, kProgramsByKey,
                               std::string_view("fleet_programs_of:S-1"), std::string_view("fleet_programs_of:"),
                               std::string_view("fleet_threats_sent"), std::string_view("fleet_location"),
                               std::string_view("fleet_web_protection_company")}) {
    EXPECT_EQ(stored(key), "") << key;
  }
  EXPECT_EQ(stored(kLastErrorKey), "kept");
  EXPECT_EQ(stored(kInvitationDeclinedKey), "Acme");
  EXPECT_EQ(stored(kMachineSeedKey), "seed");
  EXPECT_EQ(tokens_left_list(db()).size(), 1u);
  EXPECT_EQ(enrollment_for_hand_over(db()), std::nullopt);
}

TEST_F(FleetEnrollment, HandOverOutcomes) {
  const FleetHandOver handed{"app-token", "Acme", "dev-7", "2025-01-01T00:00:00+00:00", std::nullopt};
  // Nothing here: the service keeps it.
  EXPECT_EQ(take_over_app_enrollment(db(), handed), TakenOver::Held);
  EXPECT_EQ(device_token(db()), "app-token");
  EXPECT_EQ(stored(kOrgNameKey), "Acme");
  EXPECT_EQ(stored(kDeviceIdKey), "dev-7");
  EXPECT_EQ(enrollment_for_hand_over(db()), handed);
  // Already held: nothing written.
  put(kDeviceIdKey, "changed");
  EXPECT_EQ(take_over_app_enrollment(db(), handed), TakenOver::Held);
  EXPECT_EQ(stored(kDeviceIdKey), "changed");

  FleetHandOver other = handed;
  other.token = "another";
  EXPECT_EQ(take_over_app_enrollment(db(), other), TakenOver::SameCompany);
  other.organization = "Other Ltd";
  EXPECT_EQ(take_over_app_enrollment(db(), other), TakenOver::OtherCompany);
  EXPECT_EQ(device_token(db()), "app-token");

  // A token this computer left answers left, even with nothing held.
  tokens_left(db());
  clear_enrollment(db());
  EXPECT_EQ(take_over_app_enrollment(db(), handed), TakenOver::Left);

  // Neither names a company: the same one. A broken token here is replaced.
  put(kDeviceTokenSealedKey, "garbage");
  FleetHandOver nameless{"fresh", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(take_over_app_enrollment(db(), nameless), TakenOver::Held);
  EXPECT_EQ(device_token(db()), "fresh");
  put(kDeviceTokenSealedKey, "garbage");
  EXPECT_EQ(take_over_app_enrollment(db(), FleetHandOver{"x", "Acme"}), TakenOver::NotKept);

  // A token that cannot be sealed is not kept.
  put(kDeviceTokenSealedKey, "");
  use_account_that_cannot_seal();
  EXPECT_EQ(take_over_app_enrollment(db(), FleetHandOver{"y"}), TakenOver::NotKept);
  EXPECT_EQ(stored(kDeviceTokenKey), "");
}

}  // namespace
}  // namespace app_lib::fleet
