/*
 * Turns a trusted root certificate into an entry for the watching page, or into nothing when its
 * presence is expected. root_finding filters first (use for sites, the fixed skip list, then the
 * authroot set or, without one, the store), next fills in the entry, and last weighs how serious
 * it is. The helpers above it word where a root sits and, for a root with a HostPlace, how it is
 * taken out. A removal target or a refusal to remove is set only on the NotSafe path, which needs
 * `intercepting`. No state is kept between calls.
 */
#include "engine/watching/certs.h"

#include <algorithm>
#include <array>

#include "base/shared.h"
#include "engine/watching/stable_id.h"
#include "engine/watching/offers.h"
#include "engine/watching/text_util.h"
#include "platform/devices/host_sources.h"
#include "platform/security/root_store.h"

namespace app_lib::engine::watching::certs {
namespace {

using app_lib::certs::RootStore;

// Matched character for character against a root's thumbprint, with no change of case, so a new
// entry must be spelled just as that field is.
constexpr std::array<std::string_view, 2> kNeverReported{"7F88CD7223F3C813818C994614A89C99FA3B5247",
                                                         "245C97DF7514E7CF2DF8BE72AE957B9E04741E85"};

std::string_view store_words(RootStore store) {
  switch (store) {
    case RootStore::CurrentUser:
      return "your own trusted roots";
    case RootStore::LocalMachine:
      return "the computer's trusted roots";
    case RootStore::GroupPolicy:
      return "trusted roots set by Group Policy";
    case RootStore::Enterprise:
      return "trusted roots published by the company's Active Directory";
  }
  return {};
}

// Where a root of this computer's own store is, in the detail's words.
std::string host_words(const app_lib::certs::HostPlace& place) {
  using Kind = app_lib::certs::HostPlace::Kind;
  switch (place.kind) {
    case Kind::File:
      return "the computer's trusted roots (" + place.path + ")";
    case Kind::ConfEntry:
      return "the computer's trusted roots (ca-certificates.conf: " + place.entry + ")";
    case Kind::BrowserDatabase:
      return "your browser's trusted roots (" + place.path + ", " + place.entry + ")";
  }
  return {};
}

// How a root of this computer's own store is removed: its file taken out, or
// its line of ca-certificates.conf, and the system's store rebuilt; none for a
// browser's database.
std::optional<RemovalTarget> host_target(const app_lib::certs::HostPlace& place) {
  using Kind = app_lib::certs::HostPlace::Kind;
  if (place.kind == Kind::File)
    return RemovalTarget{HostFileTarget{place.path, HostFileTarget::Edit::WholeFile, "", true}};
  // The file to edit comes from the host's own sources, not from `place`; only the entry to take
  // out of it does.
  if (place.kind == Kind::ConfEntry)
    return RemovalTarget{HostFileTarget{platform::root_store::ca_conf_path(platform::host_sources().system_files).string(),
                                        HostFileTarget::Edit::CertificateEntry, place.entry, true}};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> thumbprint_text(std::string_view text) {
  std::string t = text_util::trim(text);
  // Only the ends were trimmed, so 40 digits written in pairs with spaces between them are 59
  // characters and are refused.
  if (t.size() != 40 || !text::is_hex_text(t))
    return std::nullopt;
  // The lambda takes an unsigned char because std::toupper is undefined for a negative value other
  // than EOF.
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return t;
}

std::optional<WatcherView> root_finding(const app_lib::certs::RootCertificate& root,
                                        const std::optional<std::set<std::string>>& authroot,
                                        bool intercepting) {
  if (!root.vouches_for_sites) return std::nullopt;
  if (std::find(kNeverReported.begin(), kNeverReported.end(), root.thumbprint) != kNeverReported.end())
    return std::nullopt;
  // A given list drops the roots on it; an empty one drops nothing. With no list at all, a
  // LocalMachine root cannot be told from one that belongs there and is left out, while roots of
  // the other stores still go on.
  if (authroot) {
    if (!authroot->empty() && authroot->contains(root.thumbprint)) return std::nullopt;
  } else if (root.store == RootStore::LocalMachine) {
    return std::nullopt;
  }
  WatcherView w;
  const std::array parts{root.thumbprint};
  // The id rests on the thumbprint alone, so the same certificate has the same id whichever store
  // it is found in.
  w.id = stable_id("cert", parts);
  w.area = WatchArea::Certificates;
  w.detail = root.subject + ", issued by " + root.issuer + "; in " +
             (root.host ? host_words(*root.host) : std::string(store_words(root.store))) + "; SHA-1 " +
             root.thumbprint;
  if (root.valid_from) w.detail += "; valid from " + *root.valid_from;
  w.can =
      "Whoever holds its key can make a certificate for any site, and so read and change encrypted (HTTPS) "
      "pages "
      "that pass through them: passwords, messages, prompts to AI services.";
  // Returns before `intercepting` is looked at: a root set by the organisation stays at Check and
  // gets no removal target, even when a program here answers as a proxy.
  if (root.store == RootStore::GroupPolicy || root.store == RootStore::Enterprise) {
    w.title = "Your organisation added a certificate authority: " + root.subject;
    w.why = "Set by your company's IT. Company web filters use one to look inside encrypted traffic.";
    w.verdict = WatcherVerdict::Check;
    return w;
  }
  w.title = (root.host ? "A certificate authority outside the system's own list: "
                       : "A certificate authority outside Microsoft's list: ") +
            root.subject;
  if (intercepting) {
    w.why =
        "Web traffic also goes through a program on this computer (see Web traffic): with this certificate "
        "it can "
        "read every page, passwords included.";
    w.verdict = WatcherVerdict::NotSafe;
    if (root.host) {
      w.target = host_target(*root.host);
      // host_target gives none for a browser's database, so the entry carries the reason instead
      // of a target.
      if (!w.target)
        w.removal = remove::offer_no("It is in a browser's own certificate database: remove it in that "
                                     "browser's certificate settings.");
    } else {
      // GroupPolicy and Enterprise roots have already returned, so the other hive here stands for
      // CurrentUser.
      w.target = RemovalTarget{CertificateTarget{root.thumbprint, root.store == RootStore::LocalMachine
                                                                      ? TargetHive::LocalMachine
                                                                      : TargetHive::CurrentUser}};
    }
  } else {
    w.why = root.host ? "Added by a program or a person, not by the system's ca-certificates package. Antivirus "
                        "web shields, company tools and developer tools add one on purpose; remove it if you do "
                        "not know it."
                      : "Added by a program or a person, not by Windows. Antivirus web shields, company tools "
                        "and developer tools add one on purpose; remove it if you do not know it.";
    w.verdict = WatcherVerdict::Check;
  }
  return w;
}

}  // namespace app_lib::engine::watching::certs
