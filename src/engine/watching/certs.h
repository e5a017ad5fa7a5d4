// Root certificates that Windows did not put there, judged against Microsoft's
// list of trusted roots and whether a program on this computer answers as a
// proxy.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "base/records/watching.h"
#include "net/certs/roots.h"

namespace app_lib::engine::watching::certs {

std::optional<WatcherView> root_finding(const app_lib::certs::RootCertificate& root,
                                        const std::optional<std::set<std::string>>& authroot,
                                        bool intercepting);

// A thumbprint of 40 hex digits (trimmed), upper-cased; none otherwise.
std::optional<std::string> thumbprint_text(std::string_view text);

}  // namespace app_lib::engine::watching::certs
