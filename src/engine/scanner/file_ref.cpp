#include "engine/scanner/file_ref.h"

#include <utility>

namespace app_lib::engine::scanner {

namespace pfs = platform::fs;

namespace {
IoError not_the_same_folder() {
  return IoError::other("The folder was replaced while the scan ran.");
}
}  // namespace

std::expected<std::shared_ptr<AnchorFolder>, IoError> AnchorFolder::open(std::filesystem::path shown,
                                                                         std::filesystem::path resolved) {
  auto handle = pfs::Directory::open(resolved);
  if (!handle) return std::unexpected(handle.error());
  auto facts = handle->facts();
  if (!facts) return std::unexpected(facts.error());
  return std::shared_ptr<AnchorFolder>(
      new AnchorFolder(std::move(shown), std::move(resolved), std::move(*handle), facts->identity));
}

bool AnchorFolder::on_pseudo_file_system() const {
  if (held_) return held_->on_pseudo_file_system();
  auto again = reopen();
  return again && again->on_pseudo_file_system();
}

std::expected<pfs::Directory, IoError> AnchorFolder::reopen() const {
  auto again = pfs::Directory::open(resolved_);
  if (!again) return std::unexpected(again.error());
  auto facts = again->facts();
  if (!facts) return std::unexpected(facts.error());
  if (!(facts->identity == identity_)) return std::unexpected(not_the_same_folder());
  return again;
}

std::expected<pfs::ReadFile, IoError> AnchorFolder::open_file(const std::filesystem::path& relative) const {
  if (held_) return held_->open_file_below(relative);
  auto again = reopen();
  if (!again) return std::unexpected(again.error());
  return again->open_file_below(relative);
}

std::expected<pfs::Directory, IoError> AnchorFolder::open_folder(
    const std::filesystem::path& relative) const {
  if (held_) return held_->open_folder_below(relative);
  auto again = reopen();
  if (!again) return std::unexpected(again.error());
  if (relative.empty()) return again;
  return again->open_folder_below(relative);
}

std::expected<pfs::ReadFile, IoError> FileRef::open() const {
  if (anchor) return anchor->open_file(path);
  return pfs::ReadFile::open_stored(path);
}

}  // namespace app_lib::engine::scanner
