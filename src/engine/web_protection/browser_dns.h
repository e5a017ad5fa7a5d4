// The browsers whose own secure DNS goes past the web filter: a browser that
// sends its look-ups over HTTPS to a resolver of its own never asks the
// computer's resolver, so the filter never sees them. Read from the browsers'
// own settings files, where platform/desktop/browser_profiles.h finds them.
#pragma once

#include <string_view>
#include <vector>

#include "base/records/web_protection.h"
#include "platform/desktop/browser_profiles.h"

namespace app_lib::web_protection {

// Whether a Chromium-family browser's own secure DNS is on: true only when
// the "Local State" file in its folder where `roots` lays it out reads as
// JSON whose dns_over_https.mode is the text "secure"; a folder not known, a
// missing, unreadable or other file says false.
bool chromium_secure_dns_on(platform::browser_profiles::Chromium browser,
                            const platform::browser_profiles::DataRoots& roots);

// Whether a Firefox prefs.js text switches on Firefox's own secure DNS
// (network.trr.mode 2 or 3).
bool firefox_prefs_trr_on(std::string_view text);

// The browsers whose own secure DNS goes past the filter, in table order:
// Chrome, Chromium, Edge, Brave and Opera by their "Local State", then Firefox
// when one of its profiles' prefs.js switches it on; each where `roots` lays
// out the person's browser folders.
std::vector<GoesPastEntry> browsers_with_secure_dns(const platform::browser_profiles::DataRoots& roots);

// The web-protection status's list of those browsers for the person this
// process runs as, in the layout their folders have here
// (`browser_profiles::data_roots`). It reads files, so it runs on a blocking
// worker.
std::vector<GoesPastEntry> browser_secure_dns_job();

}  // namespace app_lib::web_protection
