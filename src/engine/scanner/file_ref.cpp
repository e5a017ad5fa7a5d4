/*
 * Opens a scan's starting folder once and serves later opens below it from the held handle, or
 * from a temporary one that `reopen` makes after `let_go`. A temporary handle lives for one call
 * and is never stored back, so each later use pays for a fresh open and identity check. Failures
 * come back as values: a `RootRefusal` for the start, an `IoError` afterwards.
 */
#include "engine/scanner/file_ref.h"

#include <cerrno>
#include <utility>

namespace app_lib::engine::scanner {

namespace pfs = platform::fs;

namespace {
IoError not_the_same_folder() {
  return IoError::other("The folder was replaced while the scan ran.");
}
}  // namespace

std::expected<std::shared_ptr<AnchorFolder>, RootRefusal> AnchorFolder::open(
    const std::filesystem::path& root, const RootRule& rule) {
  std::filesystem::path start = root;
  if (rule.links == RootRule::Links::Follow) {
    std::error_code ec;
    start = std::filesystem::canonical(root, ec);
    if (ec) return std::unexpected(RootRefusal::Unreadable);
  }
  // Even under `Follow` this can end in `LinkInPath`: a link put into the path after `canonical`
  // resolved it is refused here.
  auto handle = pfs::Directory::open_no_links(start, rule.person);
  if (!handle) {
    if (pfs::leads_through_link(handle.error())) return std::unexpected(RootRefusal::LinkInPath);
    if (handle.error().os_code == ENOTDIR) return std::unexpected(RootRefusal::NotAFolder);
    return std::unexpected(RootRefusal::Unreadable);
  }
  auto real = handle->real_path();
  auto facts = handle->facts();
  if (!real || !facts) return std::unexpected(RootRefusal::Unreadable);
  if (rule.allowed && !rule.allowed(*real)) return std::unexpected(RootRefusal::NotAllowed);
  // The constructor is private, so `std::make_shared` could not call it.
  return std::shared_ptr<AnchorFolder>(
      new AnchorFolder(std::move(*real), std::move(*handle), facts->identity, rule.person));
}

bool AnchorFolder::on_pseudo_file_system() const {
  if (held_) return held_->on_pseudo_file_system();
  auto again = reopen();
  // False also when the folder cannot be opened again, so false alone does not prove an ordinary
  // file system.
  return again && again->on_pseudo_file_system();
}

std::expected<pfs::Directory, IoError> AnchorFolder::reopen() const {
  auto again = pfs::Directory::open_no_links(shown_, person_);
  if (!again) return std::unexpected(again.error());
  auto facts = again->facts();
  if (!facts) return std::unexpected(facts.error());
  // A folder renamed away and another created under its old name opens without error; only the
  // identity tells them apart.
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
  // The fresh handle already is the folder asked for, so it is handed to the caller.
  if (relative.empty()) return again;
  return again->open_folder_below(relative);
}

std::expected<pfs::ReadFile, IoError> FileRef::open() const {
  if (anchor) return anchor->open_file(path);
  return pfs::ReadFile::open_stored(path);
}

}  // namespace app_lib::engine::scanner
