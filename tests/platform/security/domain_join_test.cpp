// The domain join as sssd's and Samba's configuration texts tell it, and the
// emulated join under the platform root.
#include "platform/security/domain_join.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/system/paths.h"
#include "support/temp_folder.h"

namespace app_lib::platform::domain {
namespace {

using Status = JoinInfo::Status;

// Hands each text straight to a parser; `samba` chooses which. For sssd, ad_domain or ipa_domain
// names the domain ahead of the section's own name, and a `domains` list limits which sections
// count: "plain, idm" passes over the LDAP section and takes idm, while an AD section missing from
// the list gives no join. For Samba, the realm is preferred to the workgroup, and "work group" is
// read as the same key. Keys and provider names match in any case, but the domain keeps its
// spelling.
TEST(DomainJoinConfig, SssdAndSambaTextsGiveTheJoinedDomain) {
  struct Case {
    const char* what;
    std::string_view text;
    bool samba;
    std::optional<JoinInfo> join;
  } cases[] = {
      {"sssd, an AD domain named by ad_domain",
       "[sssd]\nservices = nss, pam\ndomains = corp.example.com\n\n[domain/corp.example.com]\n"
       "id_provider = ad\nad_domain = CORP.EXAMPLE.COM\n",
       false, JoinInfo{Status::domain, "CORP.EXAMPLE.COM", "sssd"}},
      {"sssd, an AD domain named by its section", "[domain/ad.example]\n  ID_Provider=AD\n", false,
       JoinInfo{Status::domain, "ad.example", "sssd"}},
      {"sssd, the listed IPA domain after an LDAP one",
       "[sssd]\ndomains = plain, idm\n[domain/plain]\nid_provider = ldap\n[domain/idm]\nid_provider = ipa\n"
       "ipa_domain = idm.example\n",
       false, JoinInfo{Status::domain, "idm.example", "sssd"}},
      {"sssd, an AD section the list leaves out",
       "[sssd]\ndomains = plain\n[domain/plain]\nid_provider = ldap\n[domain/other]\nid_provider = ad\n",
       false, std::nullopt},
      {"sssd, LDAP only", "[sssd]\ndomains = plain\n[domain/plain]\nid_provider = ldap\n", false,
       std::nullopt},
      {"sssd, commented out", "[domain/x]\n# id_provider = ad\n;id_provider = ad\n", false, std::nullopt},
      {"samba, ads with a realm",
       "[global]\n  workgroup = CORP\n  realm = CORP.EXAMPLE.COM\n  security = ADS\n[homes]\nsecurity = "
       "user\n",
       true, JoinInfo{Status::domain, "CORP.EXAMPLE.COM", "Samba's winbind"}},
      {"samba, ads without a realm", "[global]\nworkgroup = CORP\nsecurity = ads\n", true,
       JoinInfo{Status::domain, "CORP", "Samba's winbind"}},
      {"samba, an NT domain", "[global]\nwork group = OLDCORP\nsecurity = domain\n", true,
       JoinInfo{Status::domain, "OLDCORP", "Samba's winbind"}},
      {"samba, a standalone server", "[global]\nworkgroup = WORKGROUP\nsecurity = user\n", true,
       std::nullopt},
      {"samba, ads set outside [global]", "[share]\nsecurity = ads\nrealm = X\n", true, std::nullopt},
      {"nothing", "", false, std::nullopt},
      {"not a configuration", "\x01\x02[[[=\n=\n[", true, std::nullopt},
  };
  // Text that is no configuration must give no join, just like an empty one.
  for (const auto& c : cases) {
    EXPECT_EQ(c.samba ? join_from_samba(c.text) : join_from_sssd(c.text), c.join) << c.what;
  }
}

// Points the platform root at a temporary folder, so that join_information() finds the emulated
// join.json there.
TEST(DomainJoinConfig, TheEmulatedJoinComesFirst) {
  test_support::TempFolder temp;
  const Folders saved = folders();
  Folders mine = saved;
  mine.root = temp / "platform";
  set_folders(mine);
  // Both {} rows expect a default JoinInfo: a file that cannot be parsed gives the same answer as
  // one that says "unjoined".
  struct Case {
    std::string_view file;
    JoinInfo join;
  } cases[] = {
      {R"({"status": "domain", "name": "CORP"})", {Status::domain, "CORP"}},
      {R"({"status": "workgroup", "name": "WORKGROUP"})", {Status::workgroup, "WORKGROUP"}},
      {R"({"status": "unjoined"})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    // Each round overwrites the same file, so the expected answers hold only if join_information()
    // reads it anew on each call.
    temp.write("platform/domain/join.json", c.file);
    EXPECT_EQ(join_information(), c.join) << c.file;
  }
  // The loop uses EXPECT, which carries on after a mismatch, so the saved folders are put back
  // even then.
  set_folders(saved);
}

}  // namespace
}  // namespace app_lib::platform::domain
