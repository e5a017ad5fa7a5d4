// Feeds arbitrary bytes to the reader of the system's certificate trust list
// (the AuthRoot list kept in the registry): it answers a set of subjects or
// nothing, and never reads past what it was given.
#include <cstdint>
#include <span>

#include "net/certs/roots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto subjects = app_lib::certs::ctl_subjects(std::span<const std::uint8_t>(data, size));
  if (subjects) {
    for (const auto& s : *subjects) {
      if (s.size() % 2 != 0) __builtin_trap();
    }
  }
  return 0;
}
