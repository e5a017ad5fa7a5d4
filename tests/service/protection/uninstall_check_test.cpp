// The removal's check: its exit code for each state of the service's folder
// and the lock in it, and whom it asks.
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "service/protection/uninstall_check.h"
#include "support/temp_folder.h"

namespace app_lib::protection_service::uninstall_lock {
namespace {

using test_support::TempFolder;

constexpr std::string_view kValidLock =
    R"({"salt":"00112233445566778899aabbccddeeff","hash":")"
    R"(a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90","account":"ada","managed":false})";
// The same with a salt one character short: no lock at all.
constexpr std::string_view kDamagedLock =
    R"({"salt":"00112233445566778899aabbccddeef","hash":")"
    R"(a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90","account":"ada","managed":false})";

TEST(UninstallCheck, ExitCodes) {
  struct Case {
    const char* name;
    bool has_data_folder;
    bool trusted;
    std::optional<std::string_view> lock_file;
    bool silent;
    std::optional<bool> answer;  // none: no window can be shown
    int code;
    bool asked;
  };
  const Case cases[] = {
      {"no machine data folder", false, true, kValidLock, false, true, 0, false},
      {"a folder the service did not make", true, false, kValidLock, false, false, 0, false},
      {"no lock", true, true, std::nullopt, false, false, 0, false},
      {"a lock that breaks a rule", true, true, kDamagedLock, false, false, 0, false},
      {"silent with a lock", true, true, kValidLock, true, true, 5, false},
      {"the right password", true, true, kValidLock, false, true, 0, true},
      {"no right password", true, true, kValidLock, false, false, 1, true},
      {"no window", true, true, kValidLock, false, std::nullopt, 1, false},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    if (c.lock_file) temp.write("service/uninstall-lock.json", *c.lock_file);
    CheckPlaces places;
    if (c.has_data_folder) places.machine_data = temp.path();
    std::optional<std::filesystem::path> looked_at;
    places.trusted = [&](const std::filesystem::path& folder) {
      looked_at = folder;
      return c.trusted;
    };
    bool asked = false;
    Ask ask;
    if (c.answer) {
      ask = [&](std::string_view product, const Lock& lock) {
        asked = true;
        EXPECT_EQ(product, "Corvantis");
        EXPECT_EQ(lock.salt, "00112233445566778899aabbccddeeff");
        EXPECT_EQ(lock.account, "ada");
        return *c.answer;
      };
    }
    EXPECT_EQ(uninstall_check(places, "Corvantis", c.silent, ask), c.code) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
    if (c.has_data_folder) {
      EXPECT_EQ(looked_at, temp / "service") << c.name;
    }
  }
}

// The computer's own rule: a service folder that belongs to an ordinary
// account holds no lock that counts, and the check creates nothing.
TEST(UninstallCheck, AFolderOfAnOrdinaryAccountIsNotTheServices) {
  TempFolder temp;
  temp.write("service/uninstall-lock.json", kValidLock);
  auto places = this_computer();
  places.machine_data = temp.path();
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    EXPECT_EQ(uninstall_check(places, "Corvantis", true, {}), kNobodyToAsk) << "root's own folder is the service's";
    ASSERT_EQ(::chown((temp / "service").c_str(), 54321, 54321), 0);
  }
  EXPECT_EQ(uninstall_check(places, "Corvantis", true, {}), kRemovalMayGoOn);

  TempFolder empty;
  places.machine_data = empty / "none";
  EXPECT_EQ(uninstall_check(places, "Corvantis", false, {}), kRemovalMayGoOn);
  EXPECT_FALSE(std::filesystem::exists(empty / "none"));
}

// The check's talk with the window helper: the helper's lines are answered
// one by one, the lock stays with the check, and a line out of form or the
// last wrong try ends the talk.
TEST(UninstallCheck, TalksWithTheWindowHelperLineByLine) {
  const std::string right_hash(64, 'a');
  const uninstall_prompt::Hasher hash = [&](std::string_view password, std::string_view salt)
      -> std::expected<std::string, std::string> {
    EXPECT_EQ(salt, "00112233445566778899aabbccddeeff");
    return password == "right pass" ? right_hash : std::string(64, 'b');
  };
  const auto hex = [](std::string_view text) {
    std::string out = "try ";
    for (const unsigned char c : text) out += fmt::format("{:02x}", c);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> answers;
    bool accepted;
    std::size_t read;  // lines taken from the helper
  };
  const std::vector<Case> cases = {
      {"wrong, then right", {hex("wrong"), hex("right pass")}, {"again\n", "accepted\n"}, true, 2},
      {"five wrong ones close it",
       {hex("1"), hex("2"), hex("3"), hex("4"), hex("5"), hex("right pass")},
       {"again\n", "again\n", "again\n", "again\n", "closed\n"},
       false,
       5},
      {"odd hexadecimal", {"try 7", hex("right pass")}, {}, false, 1},
      {"not hexadecimal", {"try zz", hex("right pass")}, {}, false, 1},
      {"another word", {"right pass"}, {}, false, 1},
      {"the helper ended", {}, {}, false, 0},
  };
  for (const auto& c : cases) {
    uninstall_prompt::PromptState state;
    state.lock.salt = "00112233445566778899aabbccddeeff";
    state.lock.hash = right_hash;
    std::size_t at = 0;
    std::vector<std::string> answers;
    const bool accepted = converse(
        state,
        [&]() -> std::optional<std::string> {
          if (at == c.lines.size()) return std::nullopt;
          return c.lines[at++];
        },
        [&](std::string_view text) {
          answers.emplace_back(text);
          return true;
        },
        hash);
    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_EQ(answers, c.answers) << c.name;
    EXPECT_EQ(at, c.read) << c.name;
  }
}

}  // namespace
}  // namespace app_lib::protection_service::uninstall_lock
