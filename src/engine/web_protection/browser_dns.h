// The browsers whose own secure DNS goes past the web filter: a browser that
// sends its look-ups over HTTPS to a resolver of its own never asks the
// computer's resolver, so the filter never sees them. Read from the browsers'
// own settings files, where platform/desktop/browser_profiles.h finds them.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/records/web_protection.h"
#include "platform/desktop/browser_profiles.h"

namespace app_lib::web_protection {

// True only when the browser's "Local State" file reads as JSON whose
// dns_over_https.mode is the text "secure"; a missing, unreadable or other
// file says false.
bool browser_secure_dns_on(const std::filesystem::path& local_state);

// Whether a Firefox prefs.js text switches on Firefox's own secure DNS
// (network.trr.mode 2 or 3).
bool firefox_prefs_trr_on(std::string_view text);

// The browsers whose own secure DNS goes past the filter, in table order:
// Chrome, Chromium, Edge, Brave and Opera by their "Local State", then Firefox
// when one of its profiles' prefs.js switches it on; each where `roots` lays
// out the person's browser folders.
std::vector<GoesPastEntry> browsers_with_secure_dns(const platform::browser_profiles::DataRoots& roots);

}  // namespace app_lib::web_protection
