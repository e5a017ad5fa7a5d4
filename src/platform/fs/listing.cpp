#include "platform/fs/listing.h"

#include <system_error>

namespace app_lib::platform::fs {

std::optional<std::filesystem::directory_entry> read_dir_next_ok(std::filesystem::directory_iterator& listing) {
  const std::filesystem::directory_iterator end;
  if (listing == end) return std::nullopt;
  std::filesystem::directory_entry entry = *listing;
  std::error_code error;
  listing.increment(error);
  // A listing that cannot read on is over; assigning the end closes it.
  if (error) listing = end;
  return entry;
}

}  // namespace app_lib::platform::fs
