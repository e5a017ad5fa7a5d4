// Throughput of the record codec on a large list of records: the text writer,
// the value writer, the text reader and the value reader. The parse and dump of
// the JSON library that holds our parsed values is measured beside them as a
// reference point.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/records/datetime.h"
#include "base/records/record.h"

namespace {

// The members cover the kinds of value the codec has to handle: strings, a time, an optional, an
// integer, a floating-point number and a list. A new member must also be added to the field list
// below to take part in the measurements.
struct Finding {
  std::string id;
  std::string name;
  std::string path;
  std::string severity;
  std::string threat_type;
  app_lib::DateTime detected_at;
  std::optional<std::string> action;
  std::uint64_t size = 0;
  double score = 0;
  std::vector<std::string> tags;
};

}  // namespace

// A specialization cannot be declared inside the unnamed namespace, so that is closed before this
// and opened again after it. It must stand before the first use of the codec on Finding.
template <>
struct app_lib::codec::RecordInfo<Finding> {
  static constexpr std::string_view name = "Finding";
  // Each entry pairs a key in the text with the member it is read into and written from. field and
  // kDefault need no prefix, as names here are looked up in app_lib::codec too.
  static constexpr auto fields = std::tuple{field("id", &Finding::id),
                                            field("name", &Finding::name),
                                            field("path", &Finding::path),
                                            field("severity", &Finding::severity),
                                            field("threat_type", &Finding::threat_type),
                                            field("detected_at", &Finding::detected_at),
                                            field("action", &Finding::action),
                                            field("size", &Finding::size),
                                            field("score", &Finding::score),
                                            field("tags", &Finding::tags, kDefault)};
};

namespace {

// The fixed seed gives a build the same records on every run, so its timings can be compared from
// run to run.
std::vector<Finding> make_findings(std::size_t n) {
  std::mt19937_64 rng(42);
  std::vector<Finding> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Finding f;
    // The masks keep 32 and 48 bits, which fit the 8 and 12 hex digits, so every id is 36
    // characters long.
    f.id = fmt::format("{:08x}-1f2e-4d3c-8b7a-{:012x}", rng() & 0xffffffff, rng() & 0xffffffffffff);
    f.name = "YARA.Suspicious_Script_" + std::to_string(i % 97);
    // The backslashes and quotes must be escaped in JSON, so every record takes the writers and
    // readers through their escape handling. Record 14 gets folder 1 and file "14".exe.
    f.path = fmt::format("C:\\Users\\person\\Downloads\\folder {}\\file \"{}\".exe", i % 13, i);
    f.severity = i % 3 ? "high" : "medium";
    f.threat_type = "malware";
    f.detected_at =
        app_lib::DateTime::from_unix(1'700'000'000 + static_cast<std::int64_t>(i), (i % 7) * 1'000'000);
    // Odd records have an action and even ones none, so both states of the optional are measured.
    if (i % 2) f.action = "quarantined";
    f.size = rng() % (100u << 20);
    // A fraction from 0 to 0.9999 with at most four decimals: 1234 becomes 0.1234.
    f.score = static_cast<double>(rng() % 10000) / 10000.0;
    f.tags = {"realtime", "cloud"};
    out.push_back(std::move(f));
  }
  return out;
}

// Made on the first call and kept for the life of the process, so the benchmarks share one list of
// 20,000 records. It is const, as a change by one would alter what the others measure.
const std::vector<Finding>& findings() {
  static const auto list = make_findings(20000);
  return list;
}

void BM_TextWriter(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = app_lib::codec::to_text(findings());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The list does not change, so each pass writes the same number of bytes and the last size
  // stands for them all.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TextWriter)->Unit(benchmark::kMillisecond);

void BM_ValueWriterThenText(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Two steps, records to a value and the value to text; set against BM_TextWriter this shows
    // what the detour through the value costs.
    auto text = app_lib::json::to_text(app_lib::codec::to_value(findings()));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ValueWriterThenText)->Unit(benchmark::kMillisecond);

void BM_TextReader(benchmark::State& state) {
  // Written before the loop, so only the reading is timed.
  const auto text = app_lib::codec::to_text(findings());
  for (auto _ : state) {
    auto list = app_lib::codec::from_text<std::vector<Finding>>(text);
    if (!list) state.SkipWithError(list.error().display().c_str());
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextReader)->Unit(benchmark::kMillisecond);

// The 50 MB text of the typed read: copies of the findings' list joined into
// one array. With CORVANTIS_JSON_FILE set it is that file's text, written there
// first when the file is not there yet (bench/json_compare.sh reads the same
// file with serde_json).
std::string text_50mb() {
  const char* file = std::getenv("CORVANTIS_JSON_FILE");
  // An empty variable counts as not set. A file that opens is taken as it is, whatever its size;
  // one that does not open falls through to the making below.
  if (file != nullptr && *file != '\0') {
    if (std::ifstream in(file, std::ios::binary); in) {
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  const auto one = findings();
  std::string out = "[";
  std::size_t copies = 0;
  // Whole copies are added until the text reaches 52,428,800 bytes, so it ends past that mark by
  // less than one copy and its comma.
  while (out.size() < (50u << 20)) {
    const auto chunk = app_lib::codec::to_text(one);
    // The count is still 0 at the first copy, so no comma follows the opening bracket.
    if (copies++) out += ',';
    // Takes the copy without its own brackets: from "[a,b]" the 3 characters after the first,
    // "a,b", so two copies make "[a,b,a,b]". This relies on the writer putting nothing outside the
    // brackets.
    out.append(chunk, 1, chunk.size() - 2);
  }
  out += ']';
  if (file != nullptr && *file != '\0') std::ofstream(file, std::ios::binary) << out;
  return out;
}

// The typed read of a 50 MB array of records, the size at which the reader is
// compared with serde_json's (bench/json_compare.sh).
void BM_TextReader50MB(benchmark::State& state) {
  // Static, so the text is made or read once even when the library calls this function again with
  // more iterations.
  static const std::string text = text_50mb();
  std::size_t records = 0;
  for (auto _ : state) {
    auto list = app_lib::codec::from_text<std::vector<Finding>>(text);
    if (!list) {
      state.SkipWithError(list.error().display().c_str());
      // Leaves before list->size(), which needs a list that was read.
      break;
    }
    records = list->size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["records"] = static_cast<double>(records);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextReader50MB)->Unit(benchmark::kMillisecond);

// Reads the same text as BM_ReferenceLibraryParse, so the two rates can be set side by side.
void BM_StrictParseToValue(benchmark::State& state) {
  const auto text = app_lib::codec::to_text(findings());
  for (auto _ : state) {
    auto v = app_lib::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictParseToValue)->Unit(benchmark::kMillisecond);

void BM_ValueReader(benchmark::State& state) {
  const auto value = app_lib::codec::to_value(findings());
  // A value has no length in bytes, so the length of its text is used, which makes this rate
  // comparable with BM_TextReader's.
  const auto text_size = app_lib::json::to_text(value).size();
  for (auto _ : state) {
    auto list = app_lib::codec::from_value<std::vector<Finding>>(value);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}
BENCHMARK(BM_ValueReader)->Unit(benchmark::kMillisecond);

// Reference: the JSON library's own parse and dump of the same text.
void BM_ReferenceLibraryParse(benchmark::State& state) {
  const auto text = app_lib::codec::to_text(findings());
  for (auto _ : state) {
    // Reports bad text by throwing, where the codec's reader returns an error.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReferenceLibraryParse)->Unit(benchmark::kMillisecond);

void BM_ReferenceLibraryDump(benchmark::State& state) {
  // The value is built before the loop, so the time is that of the dump alone, while
  // BM_ValueWriterThenText also counts the building.
  const auto value = app_lib::codec::to_value(findings());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = value.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReferenceLibraryDump)->Unit(benchmark::kMillisecond);

}  // namespace
