// Taking one setting out of a browser's policy file (JSON) while the rest of
// the file stays as its author wrote it: only the entries of that setting go,
// with the comma between them, and every other byte of the text is kept. A
// company's other policies in the same file keep working.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app_lib::engine::watching {

// The text without what installs the extension `id` (ASCII letter case
// ignored): its entries of ExtensionInstallForcelist ("id" or "id;address")
// and its member of ExtensionSettings, and in Firefox's policies.json those of
// "policies" (Extensions.Install addresses whose last part is the id). A list
// or object left empty goes too. None when the text names the extension
// nowhere or is not a JSON object.
std::optional<std::string> without_policy_extension(std::string_view text, std::string_view id);

// The same for the proxy policies: ProxyMode, ProxyPacUrl, ProxyServer,
// ProxyBypassList, ProxySettings and ProxyServerMode, and Firefox's
// policies.Proxy.
std::optional<std::string> without_policy_proxy(std::string_view text);

// Whether a policy file's text holds no policy at all (an empty JSON object):
// such a file is taken away rather than left empty.
bool holds_no_policy(std::string_view text);

}  // namespace app_lib::engine::watching
