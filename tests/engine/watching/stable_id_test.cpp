/*
 * Pins the ids that stable_id builds and the watcher reports made from Entra joins and device
 * management enrolments. An id is a prefix followed by a colon and a text for each part: a short
 * readable part stays, lower-cased, and another becomes 16 hex digits of its digest. The
 * management test meets the same rule through entra_findings and mdm_findings, so a change to the
 * trimming or the digest shows in both.
 */
#include "engine/watching/stable_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/watching/management.h"

namespace {

using namespace app_lib::engine::watching;

TEST(StableIdTest, PartsAreKeptReadableOrReplacedByTheirDigest) {
  struct Case {
    std::vector<std::string> parts;
    std::string id;
  };
  // Forty characters are still kept; with the row of 41 below, the limit is pinned from both
  // sides.
  const std::string thumb(40, 'A');
  const Case cases[] = {
      {{thumb}, "cert:" + std::string(40, 'a')},
      // Colon, backslashes and blanks: the first 8 digest bytes of the
      // lower-cased text.
      {{"C:\\Program Files\\Tool\\tool.exe"}, "cert:ea2c9fdad6d867e3"},
      // Unicode white space around the part is trimmed before anything else.
      {{"\u3000 Fabrikam\u00a0\t"}, "cert:fabrikam"},
      // 41 readable bytes are too long to keep.
      {{std::string(41, 'x')}, "cert:3164596df4fdd018"},
      {{"", "Dell-1.2_x"}, "cert::dell-1.2_x"},
      {{}, "cert"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stable_id("cert", c.parts), c.id);
  }
}

TEST(ManagementFindingsTest, EntraJoinsAndEnrolmentsBecomeCheckWatchers) {
  const EntraJoin joins[] = {{"Contoso Ltd", "ana@contoso.example"}, {"Fabrikam", std::nullopt}};
  // "Contoso Ltd" holds a blank and so turns into a digest, while "Fabrikam" stays readable.
  const auto entra = entra_findings(joins);
  ASSERT_EQ(entra.size(), 2u);
  EXPECT_EQ(entra[0].id, "entra:dea9e638bb206502");
  EXPECT_EQ(entra[0].title, "This computer is joined to Contoso Ltd (Microsoft Entra ID)");
  EXPECT_EQ(entra[0].detail, "Joined with ana@contoso.example");
  EXPECT_EQ(entra[1].id, "entra:fabrikam");
  EXPECT_EQ(entra[1].detail, "Microsoft Entra ID");
  EXPECT_EQ(
      entra[1].can,
      "Its administrators set policies on it, and with device management can install programs and wipe it.");

  const Enrolment enrolments[] = {{"MS DM Server", "ana@contoso.example"}, {"Fabrikam", std::nullopt}};
  const auto mdm = mdm_findings(enrolments);
  ASSERT_EQ(mdm.size(), 2u);
  EXPECT_EQ(mdm[0].title, "Managed by Microsoft Intune");
  EXPECT_EQ(mdm[0].detail, "Device management (MS DM Server): ana@contoso.example");
  // The first 21 characters are "mdm:" (4), the digest of the server's name (16) and the next
  // colon (1); the account's part after them is not compared.
  EXPECT_EQ(mdm[0].id.substr(0, 21), "mdm:812176b78dd55965:");
  EXPECT_EQ(mdm[1].title, "Managed by Fabrikam");
  EXPECT_EQ(mdm[1].detail, "Device management (Fabrikam)");
  // An absent account is an empty part: nothing after its ":".
  EXPECT_EQ(mdm[1].id, "mdm:fabrikam:");
  EXPECT_EQ(mdm[1].can,
            "It can install and remove programs, change settings, read the computer's details and wipe it.");

  for (const auto& report : {entra[0], entra[1], mdm[0], mdm[1]}) {
    EXPECT_EQ(report.area, WatchArea::Management);
    EXPECT_EQ(report.verdict, WatcherVerdict::Check);
    EXPECT_FALSE(report.known);
    EXPECT_EQ(report.why, "Usual for a company laptop. On a computer of your own, ask who set it up.");
  }
}

}  // namespace
