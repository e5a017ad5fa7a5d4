// Whether this computer is joined to a domain, as the system's join
// information tells it: on Windows the local computer's join status and name;
// here a realm joined through sssd (an Active Directory or IPA domain of its
// configuration) or winbind (Samba's security "ads" or "domain"), read from
// their configuration files, or the emulated join under the platform root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app_lib::platform::domain {

struct JoinInfo {
  enum class Status { unjoined, workgroup, domain };
  Status status = Status::unjoined;
  // The domain's or workgroup's name; empty when unjoined.
  std::string name;
  // What joined this computer to it, in the person's words ("sssd",
  // "Samba's winbind"); empty for the system's own join (the emulated one).
  std::string joined_through;
  bool operator==(const JoinInfo&) const = default;
};

// The join information; none when it could not be read at all. Sources, the
// first that says anything: the emulated join (<platform root>/domain/join.json,
// {"status": "domain"|"workgroup"|"unjoined", "name": text}), sssd's
// configuration (or, when that is not readable by this account, the realms
// sssd publishes for Kerberos), then Samba's; nothing of them is unjoined.
std::optional<JoinInfo> join_information();

// sssd.conf's text: the first domain of the [sssd] section's "domains" list
// (every [domain/NAME] section in file order when there is no list) whose
// id_provider is "ad" or "ipa", named by its ad_domain or ipa_domain when set
// and by its section's name otherwise. None when no such domain is there.
std::optional<JoinInfo> join_from_sssd(std::string_view text);

// smb.conf's text: in [global], security "ads" is a domain named by its realm
// (by its workgroup when no realm is set), security "domain" one named by its
// workgroup; none otherwise.
std::optional<JoinInfo> join_from_samba(std::string_view text);

}  // namespace app_lib::platform::domain
