/*
 * Stores the block list and the feed as one file each in a folder, and turns them into tables for
 * looking up hosts. Reads share one size limit, and both loaders give an empty result when the
 * file is missing or damaged, so callers get a usable value either way. The feed is checked in
 * full by its parser before it is used, because its look-up is a binary search over the parsed
 * keys. The list goes domain by domain through a callback into either a plain list or a table
 * builder, and its streamed writer collects the first failure and reports it at commit.
 */
#include "engine/web_protection/list_files.h"

#include <openssl/sha.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include "base/log.h"
#include "base/records/record.h"
#include "engine/web_protection/list_reader.h"
#include "engine/web_protection/lookalike.h"
#include "engine/web_protection/names.h"
#include "net/api/web_protection.h"
#include "platform/fs/fs.h"

namespace app_lib::web_protection {

namespace list_files_detail {

// Six bytes with the line feed; `parse` uses that length as the literal 6, so the two change
// together.
constexpr std::string_view kMagic = "CVWF1\n";

// The stored files come from a download of at most `kListCap` bytes; the
// room beyond it holds the entity tag and the file's own framing.
constexpr std::size_t kListFileMost = api::web_protection::kListCap + (std::size_t{1} << 20);

// Has three outcomes: the text, an empty optional when there is no file, and an error for anything
// else. Callers rely on the difference to stay quiet about a file that was simply never written.
std::expected<std::optional<std::string>, std::string> read_whole(const std::filesystem::path& path) {
  // Opened without following a link and without waiting on a pipe; only a
  // regular file is read, and never more than a stored list can hold.
  auto bytes = platform::fs::read_text_up_to(path, kListFileMost);
  if (!bytes) {
    const auto& error = bytes.error();
    if (error.os_code == ENOENT) return std::nullopt;
    // A failure with no system code is reported in the same words as a link or a directory.
    if (error.os_code == ELOOP || error.os_code == EISDIR || !error.os_code)
      return std::unexpected(std::string("it is not a regular file"));
    return std::unexpected(error.display());
  }
  // Text longer than the limit is refused whole, never cut short and passed on.
  if (bytes->size() > kListFileMost)
    return std::unexpected(fmt::format("it is over {} bytes", kListFileMost));
  return std::move(*bytes);
}

std::expected<void, std::string> write_through_new(const std::filesystem::path& folder, std::string_view name,
                                                   std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  if (auto written = platform::fs::replace_file(folder / name, content); !written)
    return std::unexpected(written.error().display());
  return {};
}

}  // namespace list_files_detail

// The first digest byte ends up highest, so a digest beginning 01 02 gives a key beginning 0x0102,
// and keys sort as numbers in the same order as their digests. `parse` reads stored keys the same
// way round; changing one alone would make every look-up miss.
std::uint64_t feed_key(std::string_view name) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  std::uint64_t key = 0;
  for (int i = 0; i < 8; ++i) key = (key << 8) | digest[i];
  return key;
}

std::size_t Feed::entries() const {
  std::size_t n = 0;
  for (const auto& g : groups) n += g.hashes.size();
  return n;
}

// The name is hashed once and then sought in each group in turn, so an earlier group wins when two
// hold the same key. The binary search needs ascending hashes, which `parse` enforces.
const FeedGroup* Feed::find(std::string_view name) const {
  if (groups.empty()) return nullptr;
  const std::uint64_t key = feed_key(name);
  for (const auto& g : groups) {
    if (std::binary_search(g.hashes.begin(), g.hashes.end(), key)) return &g;
  }
  return nullptr;
}

namespace feed {

// The layout is the magic, one line of text describing the groups, then the keys of all groups
// back to back, 8 bytes each with no separators. Only the counts in that line tell where one group
// ends and the next begins.
std::expected<Parsed, std::string> parse(std::span<const std::uint8_t> body) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (text.size() < 6 || text.substr(0, 6) != list_files_detail::kMagic)
    return std::unexpected(std::string("it is not a list"));
  const std::size_t lf = text.find('\n', 6);
  if (lf == std::string_view::npos) return std::unexpected(std::string("it has no beginning"));
  auto about = codec::from_text<About>(text.substr(6, lf - 6));
  if (!about) return std::unexpected("its beginning could not be read: " + about.error().display());
  const std::size_t rest = text.size() - lf - 1;
  // Summed in 128 bits so that huge counts cannot wrap round to a believable total: two counts of
  // 2^63 would add up to 0 in 64 bits.
  unsigned __int128 wanted = 0;
  for (const auto& g : about->groups) wanted += g.count;
  // With 24 bytes left there must be exactly 3 keys, for instance groups of 2 and 1. Passing this
  // check bounds both the reservation and the `body[at + i]` reads below, so it has to come before
  // them.
  if (rest % 8 != 0 || wanted != rest / 8) return std::unexpected(std::string("it did not come whole"));
  Parsed parsed{about->version, {}};
  std::size_t at = lf + 1;
  for (const auto& g : about->groups) {
    FeedGroup group{g.category, g.source, {}};
    group.hashes.reserve(static_cast<std::size_t>(g.count));
    for (std::uint64_t k = 0; k < g.count; ++k, at += 8) {
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v = (v << 8) | body[at + i];
      // Equal neighbours are refused as well as falling ones. The order is checked within a group
      // only; two groups may hold the same key.
      if (!group.hashes.empty() && v <= group.hashes.back())
        return std::unexpected(std::string("it is not in order"));
      group.hashes.push_back(v);
    }
    parsed.groups.push_back(std::move(group));
  }
  return parsed;
}

// The stored file is one line with the entity tag, empty when there is none, followed by the body
// just as `parse` takes it.
Feed load(const std::filesystem::path& folder) {
  const auto path = folder / "feed.bin";
  const auto read = list_files_detail::read_whole(path);
  if (read && !*read) return {};
  std::string message;
  Feed out;
  // Null when the read failed, which also leaves `lf` at npos; the branches below therefore test
  // `read` first, so that its own error is the one logged.
  const std::string* bytes = read ? &**read : nullptr;
  const std::size_t lf = bytes ? bytes->find('\n') : std::string::npos;
  if (!read) {
    message = read.error();
  } else if (lf == std::string::npos) {
    message = "it is not a list";
  } else {
    auto parsed = parse(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()) + lf + 1, bytes->size() - lf - 1));
    if (!parsed) {
      message = parsed.error();
    } else {
      out.version = std::move(parsed->version);
      out.groups = std::move(parsed->groups);
      if (lf > 0) out.etag = bytes->substr(0, lf);
    }
  }
  if (!message.empty()) {
    log::logger("app_lib::engine::web_protection::feed")
        ->warn("Web Protection: {} could not be read: {}", path.string(), message);
    return {};
  }
  return out;
}

std::expected<void, std::string> save(const std::filesystem::path& folder,
                                      const std::optional<std::string>& etag,
                                      std::span<const std::uint8_t> body) {
  std::string content;
  // `load` splits the file at its first line feed, so a tag containing one would push its
  // remainder into the body. Such a tag is dropped and the body is still saved.
  if (etag && etag->find_first_of("\r\n") == std::string::npos) content = *etag;
  content.push_back('\n');
  content.append(reinterpret_cast<const char*>(body.data()), body.size());
  return list_files_detail::write_through_new(folder, "feed.bin", content);
}

}  // namespace feed

namespace list_files_detail {

// list.json read with each domain handed to `each`; the text's head, or none
// (the warning logged) when it is missing or damaged.
std::optional<ListHead> read_stored_list(const std::filesystem::path& folder, std::size_t* domains,
                                         const list_reader::EachDomain& each) {
  const auto path = folder / "list.json";
  const auto bytes = read_whole(path);
  // A missing file ends here without a warning; only a failed read or damaged text reaches the
  // logger below.
  if (bytes && !*bytes) return std::nullopt;
  std::string message;
  if (!bytes) {
    message = bytes.error();
  } else {
    // First the domains only counted, so the tables are sized once.
    if (domains) {
      // Set before the first call of `each`, which lets the callbacks size their storage from it.
      // When the head cannot be read the count stays as the caller set it.
      if (auto head = list_reader::read_stored_head(**bytes)) *domains = head->domains;
    }
    if (auto list = list_reader::read_stored(**bytes, each)) return std::move(*list);
    else message = list.error();
  }
  log::logger("app_lib::engine::web_protection::blocklist")
      ->warn("Web Protection: {} could not be read: {}", path.string(), message);
  return std::nullopt;
}

}  // namespace list_files_detail

namespace blocklist {

ListFile load(const std::filesystem::path& folder) {
  ListFile list;
  std::size_t domains = 0;
  auto head = list_files_detail::read_stored_list(folder, &domains, [&](const ListedDomain& d) {
    // The count is known only once reading has begun, so the room is reserved at the first domain
    // and not before the call.
    if (list.domains.empty()) list.domains.reserve(domains);
    list.domains.push_back(d);
  });
  // Whatever the callback gathered is dropped along with a failed read, so a damaged list is never
  // half used.
  if (!head) return {};
  list.version = std::move(head->version);
  list.allowed = std::move(head->allowed);
  list.etag = std::move(head->etag);
  return list;
}

std::expected<void, std::string> save(const std::filesystem::path& folder, const ListFile& list) {
  ListWriter writer(list.version, 0);
  for (const auto& d : list.domains) writer.add(d);
  return save_text(folder, std::move(writer).finish(list.allowed, list.etag));
}

std::expected<void, std::string> save_text(const std::filesystem::path& folder, std::string_view text) {
  // The same limit as in `read_whole`, checked before anything is written: a longer text would
  // replace a readable list with one that cannot be loaded.
  if (text.size() > list_files_detail::kListFileMost)
    return std::unexpected(fmt::format("it is over the {} bytes a kept list may be", list_files_detail::kListFileMost));
  return list_files_detail::write_through_new(folder, "list.json", text);
}

LoadedList load_tables(const std::filesystem::path& folder) {
  std::size_t domains = 0;
  std::optional<ListTablesBuilder> builder;
  const auto each = [&](const ListedDomain& d) {
    // Built at the first domain, because the constructor needs the count that `read_stored_list`
    // fills in just before.
    if (!builder) builder.emplace(domains);
    builder->add(d);
  };
  auto head = list_files_detail::read_stored_list(folder, &domains, each);
  if (!head) return {};
  // A list without domains never calls `each`, yet its version, tag and allowed names must still
  // be returned.
  if (!builder) builder.emplace(0);
  LoadedList loaded;
  loaded.tables = std::move(*builder).finish(std::move(head->version), std::move(head->etag));
  loaded.allowed = std::move(head->allowed);
  return loaded;
}

std::vector<std::string> read_allowed(const std::filesystem::path& folder) {
  // The null count skips the counting pass, as nothing here is sized by it; the domains are read
  // and ignored.
  auto head = list_files_detail::read_stored_list(folder, nullptr, [](const ListedDomain&) {});
  return head ? std::move(head->allowed) : std::vector<std::string>{};
}

// The writer's callback holds `this`, so an `Open` must stay at one address; `ListFileWriter`
// keeps it on the heap for its whole life. After construction either `file` or `failure` is set.
struct ListFileWriter::Open {
  Open(const std::filesystem::path& folder, std::string_view version)
      : writer(version, [this](std::string_view piece) { write(piece); }) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      failure = ec.message();
      return;
    }
    auto made = platform::fs::NewFile::create(folder / "list.json", 0600, platform::fs::NewFile::Temp::Fixed);
    if (!made) {
      failure = made.error().display();
      return;
    }
    file.emplace(std::move(*made));
  }
  void write(std::string_view piece) {
    // The first failure sticks: later pieces are ignored, so `commit` reports the original cause.
    if (!file || failure) return;
    // What is kept is what can be read back: a list whose stored text would
    // pass the reading's limit is not kept at all.
    written += piece.size();
    if (written > list_files_detail::kListFileMost) {
      failure = fmt::format("it is over the {} bytes a kept list may be", list_files_detail::kListFileMost);
      return;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(piece.data());
    // This `written` is the result of the write and hides the byte count of the same name inside
    // the block.
    if (auto written = file->write({data, piece.size()}); !written) {
      failure = written.error().display();
      return;
    }
    // On its way to the disk while the rest is read, so the flush at the
    // end has little left to wait for.
    file->start_writeback();
  }
  std::optional<std::string> failure;
  std::optional<platform::fs::NewFile> file;
  std::size_t written = 0;
  // Declared last, so the members its callback touches are constructed before it and destroyed
  // after it.
  ListWriter writer;
};

ListFileWriter::ListFileWriter(const std::filesystem::path& folder, std::string_view version)
    : open_(std::make_unique<Open>(folder, version)) {}

// Defined here because destroying the pointer needs the complete `Open`, which the header only
// declares.
ListFileWriter::~ListFileWriter() = default;

void ListFileWriter::add(const ListedDomain& domain) {
  if (!open_->failure) open_->writer.add(domain);
}

std::expected<void, std::string> ListFileWriter::commit(const std::vector<std::string>& allowed,
                                                        const std::optional<std::string>& etag) && {
  // Finishing can push more text through the callback and fail there, so `failure` is looked at
  // again afterwards. Past that second look `file` is known to be set.
  if (!open_->failure) (void)std::move(open_->writer).finish(allowed, etag);
  if (open_->failure) return std::unexpected(*open_->failure);
  if (auto done = open_->file->commit(); !done) return std::unexpected(done.error().display());
  return {};
}

}  // namespace blocklist

namespace list_files_detail {

// The normal form of a listed or allowed name; none for a name that is not a
// public website's (a local name, a single label, a shared suffix).
std::optional<std::string> listable_host(std::string_view name) {
  auto host = public_host(name);
  if (!host || host->find('.') == std::string::npos || is_shared_suffix(*host)) return std::nullopt;
  return host;
}

}  // namespace list_files_detail

std::vector<std::string> allowed_host_set(std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    auto host = list_files_detail::listable_host(n);
    if (!host) continue;
    // Compared after normalising, so different spellings of one host collapse; the first one keeps
    // its place in the order.
    if (std::find(out.begin(), out.end(), *host) == out.end()) out.push_back(std::move(*host));
  }
  return out;
}

ListTablesBuilder::ListTablesBuilder(std::size_t domains) : listed_(domains) {}

void ListTablesBuilder::add(const ListedDomain& domain) {
  const auto host = list_files_detail::listable_host(domain.domain);
  if (!host) return;
  auto at = numbers_.find(std::pair<std::string_view, std::string_view>(domain.category, domain.source));
  if (at == numbers_.end()) {
    // The number is the listing's index, taken before the push: the first pair gets 0, the next
    // different one 1, and a repeat of the first reuses 0. The map entry and the push must stay
    // together, or `listing_of` would answer with the wrong listing.
    at = numbers_.emplace(std::pair{domain.category, domain.source}, static_cast<std::uint32_t>(listings_.size()))
             .first;
    listings_.push_back(Listing{domain.category, domain.source});
  }
  listed_.insert(*host, at->second);
}

ListTables ListTablesBuilder::finish(std::string version, std::optional<std::string> etag) && {
  // `feed` is left at its default, an empty feed; only the list's part is filled here.
  ListTables t;
  t.version = std::move(version);
  t.etag = std::move(etag);
  t.listed = std::move(listed_).finish();
  t.listings = std::move(listings_);
  return t;
}

ListTables ListTables::build(const ListFile& list) {
  ListTablesBuilder builder(list.domains.size());
  for (const auto& d : list.domains) builder.add(d);
  return std::move(builder).finish(list.version, list.etag);
}

const Listing* ListTables::listing_of(std::optional<std::uint32_t> n) const {
  // A number beyond the listings gives null, just as no number does.
  if (!n || *n >= listings.size()) return nullptr;
  return &listings[*n];
}

// Tries the host, then each parent, so the most specific match wins. For a.b.example.com it looks
// up a.b.example.com, b.example.com and example.com, and stops before the single label com.
const FeedGroup* ListTables::feed_group_for(std::string_view host) const {
  if (!feed || feed->groups.empty()) return nullptr;
  // Tested on the full host before the walk, so an official host is not matched through a listed
  // parent either.
  if (lookalike::is_official(host)) return nullptr;
  std::string_view name = host;
  while (true) {
    // A shared suffix is only skipped, and the walk goes on to its parent.
    if (name.find('.') != std::string_view::npos && !is_shared_suffix(name)) {
      if (const auto* g = feed->find(name)) return g;
    }
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return nullptr;
    const std::string_view next = name.substr(dot + 1);
    if (next.find('.') == std::string_view::npos) return nullptr;
    name = next;
  }
}

}  // namespace app_lib::web_protection
