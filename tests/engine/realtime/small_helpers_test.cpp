// The small helpers other parts lean on: the comparable folder list, a
// manifest field read as trimmed text, the sign-in token dropped on sign-out,
// and which threat-log rows the person is told of.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/alerts/new_threats.h"
#include "engine/protected_paths.h"
#include "engine/software/manifest.h"
#include "net/api/token_slot.h"

namespace app_lib {
namespace small_helpers_test {

// Seven texts go in and three come out, in their old order. The lone "/", the empty text and the
// bare drives, with or without a backslash, are left out instead of becoming entries. Lower case
// covers letters beyond ASCII too, as ÄPFEL shows.
TEST(SmallHelpers, FolderTextsBecomeLowerCaseWithOneTrailingBackslashAndBareDrivesGo) {
  const std::vector<std::string> given = {"C:/Windows//", "/", "D:", "C:\\Program Files\\", "E:\\ÄPFEL/",
                                          "", "x:\\"};
  EXPECT_EQ(trim_trailing_separators_all(given),
            (std::vector<std::string>{"c:\\windows\\", "c:\\program files\\", "e:\\äpfel\\"}));
}

TEST(SmallHelpers, AManifestFieldIsItsTrimmedTextOrNothing) {
  engine::software::manifest::ManifestNode::Map map;
  // Every value is a node of its own, holding either a text or a further map; only a text can be
  // read as a field.
  map["PackageVersion"].value = std::string("  1.2.3 ");
  map["Blank"].value = std::string("   ");
  map["Nested"].value = engine::software::manifest::ManifestNode::Map{};
  const engine::software::manifest::ManifestNode node{map};
  EXPECT_EQ(engine::software::manifest::btree_get_string(node, "PackageVersion"), "1.2.3");
  EXPECT_EQ(engine::software::manifest::btree_get_string(node, "packageversion"), std::nullopt) << "keys match exactly";
  EXPECT_EQ(engine::software::manifest::btree_get_string(node, "Blank"), std::nullopt);
  EXPECT_EQ(engine::software::manifest::btree_get_string(node, "Nested"), std::nullopt);
  // Asking a node that is itself a text and has no fields gives nothing and does not fail.
  EXPECT_EQ(engine::software::manifest::btree_get_string(engine::software::manifest::ManifestNode{std::string("text")}, "Any"),
            std::nullopt);
}

TEST(SmallHelpers, SigningOutDropsTheHeldTokenAndLeavesTheSlotUsable) {
  RwGuarded<std::optional<std::string>> slot(std::string("secret-token"));
  api::clear_string_slot(slot);
  ASSERT_TRUE(slot.read());
  // The first star takes the guard out of the result of read(), the second reaches the value it
  // guards.
  EXPECT_EQ(**slot.read(), std::nullopt);
  api::clear_string_slot(slot);  // nothing held: still nothing
  ASSERT_TRUE(slot.write());
  **slot.write() = std::string("next-token");
  EXPECT_EQ(**slot.read(), "next-token");
}

TEST(SmallHelpers, SigningOutDropsTheTokenAlsoFromAPoisonedSlot) {
  RwGuarded<std::optional<std::string>> slot(std::string("secret-token"));
  try {
    auto held = slot.write();
    ASSERT_TRUE(held);
    // The guard is still held when the exception leaves the block, and its destruction during the
    // unwinding is what poisons the slot.
    throw std::runtime_error("a writer failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(slot.read()) << "the failed writer poisons the slot";
  api::clear_string_slot(slot);
  // read() refuses a poisoned slot, so the value is looked at through write_over_poison, which
  // hands out the guard directly; hence a single star.
  EXPECT_EQ(*slot.write_over_poison(), std::nullopt);
}

TEST(SmallHelpers, PrivacyRowsInAnyCaseAndExactlyAllowedRowsAreNotTold) {
  struct Case {
    const char* threat_type;
    const char* action;
    bool told;
  };
  // Both texts are compared whole, so "privacy-ish" is told. Letter case is ignored for the threat
  // type but not for the action: "Allowed" is told and "allowed" is not.
  const Case cases[] = {{"malware", "quarantined", true}, {"Privacy", "reported", false},
                        {"PRIVACY", "reported", false},   {"malware", "allowed", false},
                        {"malware", "Allowed", true},     {"privacy-ish", "reported", true}};
  for (const auto& c : cases) {
    db::ThreatLogEntry row;
    row.threat_type = c.threat_type;
    row.action = c.action;
    EXPECT_EQ(alerts::is_told_row(row), c.told) << c.threat_type << " / " << c.action;
  }
}

}  // namespace small_helpers_test
}  // namespace app_lib
