#include "net/api/app_updates.h"

namespace app_lib::api::app_updates {

std::expected<std::string, std::string> update_path(std::string_view, std::string_view, std::string_view,
                                                    std::string_view) {
  return std::unexpected(std::string("updates cannot be asked for by this build"));
}

std::expected<std::string, DownloadFailure> download(const ApiClient&, const std::string&, const DownloadLimits&,
                                                     const OnPiece&) {
  return std::unexpected(DownloadFailure{DownloadFailure::Kind::NoAnswer, 0, 0, "not built yet"});
}

}  // namespace app_lib::api::app_updates
