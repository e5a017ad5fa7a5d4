// Feeds arbitrary bytes to the strict JSON reader and to record readers built on
// it. Whatever the input, reading must end with a value or a clear error; a
// value that was read must write out and read back to the same value. Values
// under unknown keys are only skipped, at any depth.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/records/datetime.h"
#include "base/records/record.h"
#include "base/records/update_pipe.h"

namespace {
struct Sample {
  std::string name;
  std::optional<std::uint32_t> count;
  std::vector<std::uint8_t> bytes;
  std::map<std::string, double> figures;
  std::optional<app_lib::DateTime> at;
};
}  // namespace

template <>
struct app_lib::codec::RecordInfo<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple{
      field("name", &Sample::name), field("count", &Sample::count), field("bytes", &Sample::bytes, kDefault),
      field("figures", &Sample::figures, kDefault), field("at", &Sample::at)};
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  app_lib::json::Limits limits;
  limits.max_bytes = 1 << 20;

  auto value = app_lib::json::parse(text, limits);
  if (value) {
    const std::string again = app_lib::json::to_text(*value);
    auto reread = app_lib::json::parse(again, limits);
    if (!reread || *reread != *value) std::abort();
    (void)app_lib::codec::from_value<Sample>(*value);
    (void)app_lib::codec::from_buffered<app_lib::update_pipe::Request>(*value);
  } else if (value.error().message.empty()) {
    std::abort();
  }

  auto sample = app_lib::codec::from_text<Sample>(text, limits);
  if (sample) {
    auto back = app_lib::codec::from_text<Sample>(app_lib::codec::to_text(*sample), limits);
    if (!back) std::abort();
  }
  (void)app_lib::codec::from_text<app_lib::update_pipe::Reply>(text, limits);
  // An internally tagged record read from text: the tag where it stands, the
  // rest buffered.
  auto reason = app_lib::codec::from_text<app_lib::web_protection::Reason>(text, limits);
  if (reason) {
    auto back =
        app_lib::codec::from_text<app_lib::web_protection::Reason>(app_lib::codec::to_text(*reason), limits);
    if (!back || !(*back == *reason)) std::abort();
  }
  return 0;
}
