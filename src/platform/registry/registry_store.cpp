/*
 * Turns a hive file into a tree of keys, runs the registry operations on that tree and, for
 * changes, writes the whole tree back. Reads go through load(), which takes no lock; changes go
 * through modify(), which holds the hive's lock while it loads, changes and replaces, so that no
 * process overwrites another's change. No tree is cached: a Key holds a path, its access and
 * shared options, and finds its node in a fresh load when used. Sub-keys stay sorted by folded
 * name, which find() and child() rely on.
 */
#include "platform/registry/registry_store.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/shared.h"

#include "base/guarded.h"
#include "platform/system/paths.h"

namespace app_lib::platform::registry {

// ---------------------------------------------------------------- errors

std::string error_message(std::uint32_t code) {
  switch (code) {
    case 0:
      return "The operation completed successfully.";
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorInvalidData:
      return "The data is invalid.";
    case kErrorInvalidParameter:
      return "The parameter is incorrect.";
    case kErrorBadPathname:
      return "The specified path is invalid.";
    case kErrorBadDb:
      return "The configuration registry database is corrupt.";
    case kErrorRegistryIoFailed:
      return "An I/O operation initiated by the registry failed unrecoverably. The registry could not read "
             "in, or "
             "write out, or flush, one of the files that contain the system's image of the registry.";
    case kErrorKeyDeleted:
      return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case kErrorUnsupportedType:
      return "Data of this type is not supported.";
  }
  // A code with no text above still gives a readable message: 6 becomes "Unknown error 6."
  return fmt::format("Unknown error {}.", code);
}

std::string Error::message() const {
  return error_message(code);
}

// The detail is left out, so a caller that wants the store's own cause in a log must add it.
std::string Error::display() const {
  return fmt::format("{} (os error {})", message(), code);
}

namespace {

Error fail(std::uint32_t code, std::string detail = {}) {
  return Error{code, std::move(detail)};
}

}  // namespace

// ---------------------------------------------------------------- text

std::vector<std::uint8_t> encode_text(std::string_view utf8) {
  // Decodes the UTF-8 by hand and writes UTF-16LE units. Bad input never fails: each malformed
  // piece becomes one U+FFFD and decoding goes on after it.
  std::vector<std::uint8_t> out;
  // An upper bound: no input byte yields more than one two-byte unit, and the closing NUL takes
  // two bytes more.
  out.reserve(utf8.size() * 2 + 2);
  auto put = [&](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xff));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<unsigned char>(utf8[i]);
    // These defaults stand for a byte that cannot begin a character, such as a stray 0x80: one
    // U+FFFD, one byte consumed.
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xF4) {
      // The lead byte gives the length. 0xC0 and 0xC1 could only begin overlong forms and bytes
      // above 0xF4 only values past U+10FFFF, so the range test has already left them out.
      std::size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      // Keeps the payload bits of the lead byte. For C3 A9 this is 3, and the loop makes it (3 <<
      // 6) | 0x29 = 0xE9.
      std::uint32_t v = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
      std::size_t k = 1;
      for (; k < need && i + k < utf8.size(); ++k) {
        auto c = static_cast<unsigned char>(utf8[i + k]);
        if ((c & 0xC0) != 0x80) break;
        v = (v << 6) | (c & 0x3F);
      }
      // A value that would have fitted a shorter form is refused. Two-byte forms need no test, as
      // a lead of 0xC2 already gives at least 0x80.
      bool overlong = (need == 3 && v < 0x800) || (need == 4 && v < 0x10000);
      if (k == need && !overlong && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
        len = need;
      } else {
        // Skips the lead and the continuation bytes that did match, but not the byte that broke
        // the sequence: E2 82 41 gives one U+FFFD and then "A".
        len = std::max<std::size_t>(1, k);
      }
    }
    i += len;
    if (cp >= 0x10000) {
      // Code points past U+FFFF need a surrogate pair. For U+1F600 the rest is 0xF600, which gives
      // 0xD83D (high ten bits 0x3D) and 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  put(0);
  return out;
}

std::string decode_text(std::span<const std::uint8_t> data) {
  // The text ends at its first NUL unit, or with the data.
  std::size_t units = 0;
  while (2 * units + 1 < data.size() && (data[2 * units] != 0 || data[2 * units + 1] != 0)) ++units;
  // The loop tests whole units only, so an odd last byte is ignored and data without a closing NUL
  // is still read to its end.
  return text::utf16_lossy(data.first(2 * units), text::ByteOrder::little_endian);
}

// ---------------------------------------------------------------- values

Value Value::sz(std::string_view utf8) {
  return {ValueType::Sz, encode_text(utf8)};
}

Value Value::expand_sz(std::string_view utf8) {
  return {ValueType::ExpandSz, encode_text(utf8)};
}

// Joins the encoded texts, each with its own NUL, and ends the list with one more: "a" and "b"
// become 61 00 00 00 62 00 00 00 00 00. An empty list is just the two closing zero bytes, which
// read_multi_string() reads back as empty.
Value Value::multi_sz(const std::vector<std::string>& utf8) {
  Value v{ValueType::MultiSz, {}};
  for (const auto& text : utf8) {
    // An empty text would end the list early, so it cannot be stored.
    if (text.empty()) continue;
    auto units = encode_text(text);
    v.data.insert(v.data.end(), units.begin(), units.end());
  }
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

Value Value::dword(std::uint32_t value) {
  Value v{ValueType::Dword, std::vector<std::uint8_t>(4)};
  // The lowest byte goes first, whatever the machine's own order: 0x12345678 is stored as 78 56 34
  // 12.
  for (int i = 0; i < 4; ++i) v.data[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return v;
}

Value Value::qword(std::uint64_t value) {
  Value v{ValueType::Qword, std::vector<std::uint8_t>(8)};
  for (int i = 0; i < 8; ++i) v.data[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return v;
}

Value Value::binary(std::span<const std::uint8_t> bytes) {
  return {ValueType::Binary, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// ---------------------------------------------------------------- tree

namespace store {

// The sort key of sub-keys. Changing how it folds changes the order that the binary searches
// depend on.
std::string fold(std::string_view name) {
  return text::ascii_lower(name);
}

// Must call equal exactly those names that fold() makes equal: lookups by path compare folded
// names, while deletion, values and the duplicate checks use this.
bool same_name(std::string_view a, std::string_view b) {
  return text::equal_ignoring_ascii_case(a, b);
}

// Splits "A\B" into "A" and "B". An empty path gives no parts and so names the hive's root, but a
// leading, trailing or doubled "\" leaves an empty part and is refused.
std::expected<std::vector<std::string>, Error> split_path(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('\\', start);
    std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty())
      return std::unexpected(fail(kErrorBadPathname, fmt::format("bad key path \"{}\"", path)));
    // Counted in bytes of the given text, not in characters, so names outside ASCII reach the
    // limit sooner.
    if (part.size() > 255) return std::unexpected(fail(kErrorInvalidParameter, "key name over 255 bytes"));
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

namespace {

// Finds where a folded name is or would have to be inserted. The caller must still compare the
// name, as the result may be the next greater key or the end.
auto lower_bound_of(std::vector<KeyNode>& keys, const std::string& folded) {
  return std::lower_bound(keys.begin(), keys.end(), folded,
                          [](const KeyNode& node, const std::string& f) { return fold(node.name) < f; });
}

}  // namespace

// Walks down one level per part with a binary search and returns null at the first part that is
// missing; an empty path gives the root itself. The pointer lies inside the tree, so adding or
// removing keys beside it may invalidate it.
KeyNode* find(KeyNode& root, const std::vector<std::string>& path) {
  KeyNode* node = &root;
  for (const auto& part : path) {
    std::string folded = fold(part);
    auto it = lower_bound_of(node->keys, folded);
    if (it == node->keys.end() || fold(it->name) != folded) return nullptr;
    node = &*it;
  }
  return node;
}

// The cast is sound because the search changes nothing, and the result becomes const again.
const KeyNode* find(const KeyNode& root, const std::vector<std::string>& path) {
  return find(const_cast<KeyNode&>(root), path);
}

// Returns the sub-key of that name, adding an empty one when there is none. An existing key keeps
// its own spelling. A later insertion under the same parent may move the nodes, so the reference
// should not be kept across one.
KeyNode& child(KeyNode& parent, std::string_view name) {
  std::string folded = fold(name);
  auto it = lower_bound_of(parent.keys, folded);
  if (it != parent.keys.end() && fold(it->name) == folded) return *it;
  KeyNode node;
  node.name = std::string(name);
  // Inserting at the lower bound keeps the keys sorted without a new sort.
  return *parent.keys.insert(it, std::move(node));
}

namespace {

using nlohmann::json;

// Bounds the recursion of node_from_json(). The root is at depth 0, so a key whose path has 512
// parts is still read, and a deeper one makes the file fail to parse.
constexpr int kMaxDepth = 512;

json node_to_json(const KeyNode& node) {
  json values = json::array();
  for (const auto& v : node.values) {
    values.push_back({{"name", v.name},
                      {"type", static_cast<std::uint32_t>(v.value.type)},
                      {"data", digest::hex_encode(v.value.data)}});
  }
  json keys = json::array();
  for (const auto& k : node.keys) keys.push_back(node_to_json(k));
  json out = {{"name", node.name}, {"values", std::move(values)}, {"keys", std::move(keys)}};
  // Written only when set; node_from_json() takes a missing entry as writable.
  if (node.read_only) out["read_only"] = true;
  return out;
}

// Throws on a malformed node; parse() turns that into kErrorBadDb.
KeyNode node_from_json(const json& j, int depth) {
  // Checked before anything is read, so that a deeply nested file ends in an error and not in an
  // exhausted stack.
  if (depth > kMaxDepth) throw std::runtime_error("keys nested too deep");
  KeyNode node;
  node.name = j.at("name").get<std::string>();
  if (auto it = j.find("read_only"); it != j.end()) node.read_only = it->get<bool>();
  for (const auto& v : j.at("values")) {
    NamedValue value;
    value.name = v.at("name").get<std::string>();
    // Type numbers without an enumerator are kept as they are, so a value of such a type survives
    // a load and a rewrite.
    value.value.type = static_cast<ValueType>(v.at("type").get<std::uint32_t>());
    auto data = digest::hex_decode_bytes(v.at("data").get<std::string>(), digest::HexLetters::lower);
    if (!data) throw std::runtime_error("value data is not hex");
    value.value.data = std::move(*data);
    // Values stay in file order, which is the order they were first set, so duplicates are sought
    // among all the earlier ones. Lookups stop at the first match and would hide a second.
    for (const auto& seen : node.values) {
      if (same_name(seen.name, value.name)) throw std::runtime_error("a value name appears twice");
    }
    node.values.push_back(std::move(value));
  }
  for (const auto& k : j.at("keys")) node.keys.push_back(node_from_json(k, depth + 1));
  // The order in the file is not relied on: an unsorted list would make the binary search miss
  // keys that are there.
  std::sort(node.keys.begin(), node.keys.end(),
            [](const KeyNode& a, const KeyNode& b) { return fold(a.name) < fold(b.name); });
  // Names that differ only in case are neighbours after the sort, so comparing each key with the
  // one before finds every duplicate, for example "Run" and "RUN".
  for (std::size_t i = 1; i < node.keys.size(); ++i) {
    if (same_name(node.keys[i - 1].name, node.keys[i].name))
      throw std::runtime_error("a key name appears twice");
  }
  return node;
}

}  // namespace

std::string serialize(const KeyNode& root) {
  json doc = {{"format", 1}, {"root", node_to_json(root)}};
  return doc.dump(1) + "\n";
}

std::expected<KeyNode, Error> parse(std::string_view text) {
  // With exceptions turned off here, bad syntax comes back as a discarded value. Missing members
  // and wrong types still throw below, which the try block catches.
  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return std::unexpected(fail(kErrorBadDb, "the hive file is not JSON"));
  try {
    if (doc.at("format").get<int>() != 1)
      return std::unexpected(fail(kErrorBadDb, "unknown hive file format"));
    return node_from_json(doc.at("root"), 0);
  } catch (const std::exception& e) {
    return std::unexpected(fail(kErrorBadDb, fmt::format("the hive file does not read: {}", e.what())));
  }
}

std::expected<std::filesystem::path, Error> hive_file(const Options& options, Hive hive) {
  if (hive == Hive::LocalMachine) return options.folder / "local_machine.json";
  // The account name becomes part of a file name, so only ASCII letters, digits, "-" and "_" pass;
  // a "/" or ".." could lead out of the folder. User "1000" gives users/1000.json.
  bool plain = !options.user.empty() && std::all_of(options.user.begin(), options.user.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
  if (!plain)
    return std::unexpected(fail(kErrorInvalidParameter, "bad account name for the current-user hive"));
  const auto& folder = options.user_folder.empty() ? options.folder : options.user_folder;
  return folder / "users" / (options.user + ".json");
}

}  // namespace store

// ---------------------------------------------------------------- operations

namespace {

using store::KeyNode;

// Covers only the rule for the hive as a whole. Read-only marks on keys are tested separately, and
// the file's own permissions may still refuse the write.
bool may_write(const Options& options, Hive hive) {
  return hive == Hive::CurrentUser || options.elevated;
}

// Takes no lock: the hive file is replaced by a rename, so a reader gets either the old or the new
// state whole.
std::expected<KeyNode, Error> load(const Options& options, Hive hive) {
  auto file = store::hive_file(options, hive);
  if (!file) return std::unexpected(file.error());
  auto text = store::read_file(*file);
  if (!text) return std::unexpected(text.error());
  // A hive with no file yet is an empty root. Opening the empty path works on it, and the first
  // change creates the file.
  if (!*text) return KeyNode{};
  return store::parse(**text);
}

// Runs `change` on the hive under its lock and writes the hive back when the
// change succeeds.
std::expected<void, Error> modify(const Options& options, Hive hive,
                                  const std::function<std::expected<void, Error>(KeyNode&)>& change) {
  auto file = store::hive_file(options, hive);
  if (!file) return std::unexpected(file.error());
  // Held until this function returns, after the file is replaced. The change must not call
  // modify() on the same hive: the second lock would be taken through another descriptor and wait
  // for this one for ever.
  auto lock = store::lock_hive(*file);
  if (!lock) return std::unexpected(lock.error());
  // Must come after the lock. A tree loaded earlier could lack another process's change, and
  // writing it back would undo that change. A hive that does not parse stops here and is not
  // overwritten.
  auto root = load(options, hive);
  if (!root) return std::unexpected(root.error());
  // A refused change leaves the file untouched, even if it had already altered the tree in memory.
  if (auto changed = change(*root); !changed) return changed;
  // The current user's hive is made readable by its owner alone; the machine's may be read by
  // other accounts.
  return store::replace_file(*file, store::serialize(*root), hive == Hive::CurrentUser);
}

// One marked key anywhere in the subtree is enough, so a delete is refused whole and never leaves
// half a tree.
bool has_read_only(const KeyNode& node) {
  if (node.read_only) return true;
  return std::any_of(node.keys.begin(), node.keys.end(), has_read_only);
}

// Deletes the key with its values and every key below it.
std::expected<void, Error> remove_tree(const Options& options, Hive hive, std::string_view path) {
  auto parts = store::split_path(path);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return std::unexpected(fail(kErrorInvalidParameter, "a hive itself cannot be deleted"));
  // Without the right to write, the hive is still read, so that a missing key is reported as not
  // found and only an existing one as access denied.
  if (!may_write(options, hive)) {
    auto root = load(options, hive);
    if (!root) return std::unexpected(root.error());
    if (!store::find(*root, *parts)) return std::unexpected(fail(kErrorFileNotFound));
    return std::unexpected(fail(kErrorAccessDenied));
  }
  return modify(options, hive, [&](KeyNode& root) -> std::expected<void, Error> {
    // Erasing needs the parent's list: for "A\B\C" this is A, B, and for a single part it is
    // empty, which finds the root.
    std::vector<std::string> parent_path(parts->begin(), parts->end() - 1);
    KeyNode* parent = store::find(root, parent_path);
    if (!parent) return std::unexpected(fail(kErrorFileNotFound));
    auto it = std::find_if(parent->keys.begin(), parent->keys.end(),
                           [&](const KeyNode& k) { return store::same_name(k.name, parts->back()); });
    if (it == parent->keys.end()) return std::unexpected(fail(kErrorFileNotFound));
    if (has_read_only(*it)) return std::unexpected(fail(kErrorAccessDenied));
    parent->keys.erase(it);
    return {};
  });
}

// Avoids a "\" at either end, which split_path() would refuse. An empty sub-path gives the base
// key itself.
std::string join_path(const std::string& base, std::string_view sub) {
  if (base.empty()) return std::string(sub);
  if (sub.empty()) return base;
  return base + "\\" + std::string(sub);
}

}  // namespace

// Keys share these constant options, so a Key stays usable after the Registry that opened it is
// gone.
Registry::Registry(Options options) : options_(std::make_shared<const Options>(std::move(options))) {}

namespace {

// A local static is built at its first use, so code that runs during start-up can call this too.
Guarded<std::optional<Options>>& process_override() {
  static Guarded<std::optional<Options>> slot;
  return slot;
}

}  // namespace

Registry Registry::for_this_process() {
  // Copies the options out, so the Registry is built without holding on to the guarded slot.
  auto chosen = process_override().with([](const std::optional<Options>& o) { return o; });
  // Two tests: whether the guarded access gave a result, and whether that result holds options.
  if (chosen && *chosen) return Registry(**chosen);
  auto options = store::options_for_this_process(platform::folders().root / "registry");
  options.user_folder = platform::user_state_root() / "registry";
  return Registry(std::move(options));
}

// Affects registries made afterwards; existing Registry and Key objects keep their own options. An
// empty optional clears the slot, and for_this_process() works out its options again.
void Registry::use_for_this_process(std::optional<Options> options) {
  (void)process_override().with([&](std::optional<Options>& slot) { slot = std::move(options); });
}

std::expected<Key, Error> Registry::open_key(Hive hive, std::string_view path, Access access) const {
  auto parts = store::split_path(path);
  if (!parts) return std::unexpected(parts.error());
  auto root = load(*options_, hive);
  if (!root) return std::unexpected(root.error());
  const KeyNode* node = store::find(*root, *parts);
  if (!node) return std::unexpected(fail(kErrorFileNotFound));
  // Comes after the search, so a missing key is not found whatever access was asked for. Read
  // access needs neither the right to write nor an unmarked key.
  if (access == Access::Write && (!may_write(*options_, hive) || node->read_only)) {
    return std::unexpected(fail(kErrorAccessDenied));
  }
  // The handle keeps the caller's spelling of the path, which may differ in case from the stored
  // names.
  return Key(options_, hive, std::string(path), access);
}

std::expected<Key, Error> Registry::create_key(Hive hive, std::string_view path, Access access) const {
  auto parts = store::split_path(path);
  if (!parts) return std::unexpected(parts.error());
  {
    // An existing key opens without a change to the hive.
    auto root = load(*options_, hive);
    if (!root) return std::unexpected(root.error());
    const KeyNode* node = store::find(*root, *parts);
    if (node && access == Access::Read) return Key(options_, hive, std::string(path), access);
    // From here on the key is missing or write access is wanted. Creating changes the hive, so a
    // missing key is refused here even when only read access was asked for.
    if (!may_write(*options_, hive)) return std::unexpected(fail(kErrorAccessDenied));
    if (node) {
      if (node->read_only) return std::unexpected(fail(kErrorAccessDenied));
      return Key(options_, hive, std::string(path), access);
    }
  }
  // Walks the path again under the lock, since another process may have made or removed keys after
  // the first look. If any step is refused, modify() writes nothing and the keys made on the way
  // are dropped.
  auto made = modify(*options_, hive, [&](KeyNode& root) -> std::expected<void, Error> {
    KeyNode* node = &root;
    for (const auto& part : *parts) {
      KeyNode* existing = store::find(*node, {part});
      if (!existing) {
        // A read-only key takes no new sub-keys, but existing ones below it can still be walked
        // through.
        if (node->read_only) return std::unexpected(fail(kErrorAccessDenied));
        existing = &store::child(*node, part);
      }
      node = existing;
    }
    // The key may have appeared, already marked, between the first look and the lock.
    if (access == Access::Write && node->read_only) return std::unexpected(fail(kErrorAccessDenied));
    return {};
  });
  if (!made) return std::unexpected(made.error());
  return Key(options_, hive, std::string(path), access);
}

std::expected<void, Error> Registry::delete_tree(Hive hive, std::string_view path) const {
  return remove_tree(*options_, hive, path);
}

// Skips the hive-wide write rule, but the file is still replaced through modify(), so the account
// needs the file rights for that. The mark covers this key alone and is not copied to those below.
std::expected<void, Error> Registry::set_read_only(Hive hive, std::string_view path, bool read_only) const {
  auto parts = store::split_path(path);
  if (!parts) return std::unexpected(parts.error());
  return modify(*options_, hive, [&](KeyNode& root) -> std::expected<void, Error> {
    KeyNode* node = store::find(root, *parts);
    if (!node) return std::unexpected(fail(kErrorFileNotFound));
    node->read_only = read_only;
    return {};
  });
}

// ---------------------------------------------------------------- keys

std::string Key::joined(std::string_view sub_path) const {
  return join_path(path_, sub_path);
}

namespace {

// The key a handle names, read afresh; kErrorKeyDeleted when it is gone.
std::expected<KeyNode, Error> current_node(const Options& options, Hive hive, const std::string& path) {
  auto parts = store::split_path(path);
  if (!parts) return std::unexpected(parts.error());
  auto root = load(options, hive);
  if (!root) return std::unexpected(root.error());
  KeyNode* node = store::find(*root, *parts);
  if (!node) return std::unexpected(fail(kErrorKeyDeleted));
  // The tree is a local about to be dropped, so the node is moved out. Callers own the result and
  // may move its parts on in turn.
  return std::move(*node);
}

std::expected<void, Error> change_node(const Options& options, Hive hive, const std::string& path,
                                       Access access,
                                       const std::function<std::expected<void, Error>(KeyNode&)>& change) {
  // A handle opened for reading is refused before any lock is taken, whatever the account may do.
  if (access != Access::Write || !may_write(options, hive)) return std::unexpected(fail(kErrorAccessDenied));
  auto parts = store::split_path(path);
  if (!parts) return std::unexpected(parts.error());
  return modify(options, hive, [&](KeyNode& root) -> std::expected<void, Error> {
    KeyNode* node = store::find(root, *parts);
    // Another process may have deleted the key since it was opened; it is not created again.
    if (!node) return std::unexpected(fail(kErrorKeyDeleted));
    return change(*node);
  });
}

template <class T>
std::expected<T, Error> little_endian(const Value& v, ValueType type) {
  if (v.type != type) return std::unexpected(fail(kErrorUnsupportedType));
  if (v.data.size() != sizeof(T)) return std::unexpected(fail(kErrorInvalidData));
  T out = 0;
  // The cast comes before the shift, so the upper bytes of a 64-bit value are not shifted out of
  // an int. The bytes 78 56 34 12 give 0x12345678.
  for (std::size_t i = 0; i < sizeof(T); ++i) out |= static_cast<T>(v.data[i]) << (8 * i);
  return out;
}

}  // namespace

std::expected<Value, Error> Key::read_value(std::string_view name) const {
  auto node = current_node(*options_, hive_, path_);
  if (!node) return std::unexpected(node.error());
  for (auto& v : node->values) {
    if (store::same_name(v.name, name)) return std::move(v.value);
  }
  // Here the key exists but the value does not; a missing key has already returned
  // kErrorKeyDeleted above.
  return std::unexpected(fail(kErrorFileNotFound));
}

std::expected<std::string, Error> Key::read_string(std::string_view name) const {
  auto v = read_value(name);
  if (!v) return std::unexpected(v.error());
  if (v->type != ValueType::Sz && v->type != ValueType::ExpandSz)
    return std::unexpected(fail(kErrorUnsupportedType));
  return decode_text(v->data);
}

std::expected<std::uint32_t, Error> Key::read_dword(std::string_view name) const {
  auto v = read_value(name);
  if (!v) return std::unexpected(v.error());
  return little_endian<std::uint32_t>(*v, ValueType::Dword);
}

std::expected<std::uint64_t, Error> Key::read_qword(std::string_view name) const {
  auto v = read_value(name);
  if (!v) return std::unexpected(v.error());
  return little_endian<std::uint64_t>(*v, ValueType::Qword);
}

std::expected<std::vector<std::uint8_t>, Error> Key::read_binary(std::string_view name) const {
  auto v = read_value(name);
  if (!v) return std::unexpected(v.error());
  if (v->type != ValueType::Binary) return std::unexpected(fail(kErrorUnsupportedType));
  return std::move(v->data);
}

std::expected<std::vector<std::string>, Error> Key::read_multi_string(std::string_view name) const {
  auto v = read_value(name);
  if (!v) return std::unexpected(v.error());
  if (v->type != ValueType::MultiSz) return std::unexpected(fail(kErrorUnsupportedType));
  std::vector<std::string> out;
  std::size_t start = 0;
  const auto& d = v->data;
  for (std::size_t k = 0; k + 1 < d.size(); k += 2) {
    if (d[k] == 0 && d[k + 1] == 0) {
      // An empty text marks the end of the list. With 61 00 00 00 00 00, the NUL at 2 closes "a"
      // and moves start to 4, and the NUL at 4 equals start and stops the loop.
      if (k == start) break;
      out.push_back(decode_text(std::span(d).subspan(start, k - start)));
      start = k + 2;
    }
  }
  return out;
}

std::expected<void, Error> Key::set_value(std::string_view name, const Value& value) const {
  if (name.size() > 16383) return std::unexpected(fail(kErrorInvalidParameter, "value name too long"));
  return change_node(*options_, hive_, path_, access_, [&](KeyNode& node) -> std::expected<void, Error> {
    for (auto& v : node.values) {
      if (store::same_name(v.name, name)) {
        // Replaces type and data in place, so the value keeps its position and the spelling of its
        // name from when it was first set.
        v.value = value;
        return {};
      }
    }
    node.values.push_back({std::string(name), value});
    return {};
  });
}

std::expected<void, Error> Key::set_string(std::string_view name, std::string_view utf8) const {
  return set_value(name, Value::sz(utf8));
}

std::expected<void, Error> Key::set_dword(std::string_view name, std::uint32_t value) const {
  return set_value(name, Value::dword(value));
}

std::expected<void, Error> Key::set_binary(std::string_view name, std::span<const std::uint8_t> bytes) const {
  return set_value(name, Value::binary(bytes));
}

// Erasing keeps the order of the remaining values. A missing value fails inside the change, so the
// hive is not rewritten.
std::expected<void, Error> Key::delete_value(std::string_view name) const {
  return change_node(*options_, hive_, path_, access_, [&](KeyNode& node) -> std::expected<void, Error> {
    auto it = std::find_if(node.values.begin(), node.values.end(),
                           [&](const NamedValue& v) { return store::same_name(v.name, name); });
    if (it == node.values.end()) return std::unexpected(fail(kErrorFileNotFound));
    node.values.erase(it);
    return {};
  });
}

std::expected<std::vector<std::string>, Error> Key::sub_keys() const {
  auto node = current_node(*options_, hive_, path_);
  if (!node) return std::unexpected(node.error());
  std::vector<std::string> names;
  names.reserve(node->keys.size());
  // Direct sub-keys only, with their stored spelling; the order is the one the tree keeps.
  for (const auto& k : node->keys) names.push_back(k.name);
  return names;
}

std::expected<std::vector<NamedValue>, Error> Key::values() const {
  auto node = current_node(*options_, hive_, path_);
  if (!node) return std::unexpected(node.error());
  return std::move(node->values);
}

std::expected<Key, Error> Key::open(std::string_view sub_path, Access access) const {
  // Checks this key first, so that a deleted parent gives kErrorKeyDeleted and a missing sub-key
  // gives kErrorFileNotFound.
  if (auto node = current_node(*options_, hive_, path_); !node) return std::unexpected(node.error());
  // The new access does not depend on this handle's: a key opened for reading can open a sub-key
  // for writing if the registry allows it. An empty sub-path opens this key again.
  return Registry(*options_).open_key(hive_, joined(sub_path), access);
}

std::expected<Key, Error> Key::create(std::string_view sub_path, Access access) const {
  if (access_ != Access::Write) return std::unexpected(fail(kErrorAccessDenied));
  // Without this check create_key() would quietly bring a deleted parent back along with the new
  // sub-key.
  if (auto node = current_node(*options_, hive_, path_); !node) return std::unexpected(node.error());
  return Registry(*options_).create_key(hive_, joined(sub_path), access);
}

std::expected<void, Error> Key::delete_tree(std::string_view sub_path) const {
  if (access_ != Access::Write) return std::unexpected(fail(kErrorAccessDenied));
  if (auto node = current_node(*options_, hive_, path_); !node) return std::unexpected(node.error());
  // An empty sub-path deletes this key itself, after which the handle's operations give
  // kErrorKeyDeleted. On a hive's root it is refused with kErrorInvalidParameter.
  return Registry(*options_).delete_tree(hive_, joined(sub_path));
}

// ---------------------------------------------------------------- free functions

std::expected<Key, Error> open_key(Hive hive, std::string_view path, Access access) {
  // The temporary Registry ends with this statement; the returned Key keeps the options alive
  // through its shared pointer.
  return Registry::for_this_process().open_key(hive, path, access);
}

std::expected<Key, Error> create_key(Hive hive, std::string_view path, Access access) {
  return Registry::for_this_process().create_key(hive, path, access);
}

std::expected<void, Error> delete_tree(Hive hive, std::string_view path) {
  return Registry::for_this_process().delete_tree(hive, path);
}

}  // namespace app_lib::platform::registry
