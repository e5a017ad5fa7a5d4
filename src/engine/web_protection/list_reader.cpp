#include "engine/web_protection/list_reader.h"

#include "base/records/api_replies.h"
#include "base/records/record.h"

namespace app_lib::web_protection::list_reader_detail {

// The domains of a list as they stream by: each read into one reused entry
// and handed to the reading thread's `each`, or, when skipped, only checked
// to be JSON; either way counted.
template <bool Streamed>
struct DomainsOf {
  std::size_t count = 0;
  bool operator==(const DomainsOf&) const = default;
};
using StreamedDomains = DomainsOf<true>;
using SkippedDomains = DomainsOf<false>;

// The entry handed on while a list is read in this thread.
thread_local const list_reader::EachDomain* each_domain = nullptr;

// A list with its domains streamed or skipped: the same keys, defaults and
// record name as the whole list, so that its reading is the same.
template <class Domains>
struct ListShape {
  std::string version;
  Domains domains;
  std::vector<std::string> allowed;
  std::optional<std::string> etag;
  bool operator==(const ListShape&) const = default;
};
using StreamedList = ListShape<StreamedDomains>;
using SkippedList = ListShape<SkippedDomains>;

}  // namespace app_lib::web_protection::list_reader_detail

namespace app_lib::codec {

template <class Domains>
struct RecordInfo<web_protection::list_reader_detail::ListShape<Domains>> {
  using T = web_protection::list_reader_detail::ListShape<Domains>;
  static constexpr std::string_view name = RecordInfo<web_protection::ListFile>::name;
  static constexpr auto fields =
      std::tuple{field("version", &T::version, kDefault), field("domains", &T::domains, kDefault),
                 field("allowed", &T::allowed, kDefault), field("etag", &T::etag, kOmitEmpty)};
};

// Read as a list of domains is read (the same steps and error texts), each
// element into one entry reused for the next; or each only skipped as any
// JSON value. Written as no domains: the list's writer writes them itself.
template <bool Streamed>
struct Json<web_protection::list_reader_detail::DomainsOf<Streamed>> {
  using T = web_protection::list_reader_detail::DomainsOf<Streamed>;
  static void write(TextWriter& w, const T&) {
    w.begin_array();
    w.end_array();
  }
  static Value to_value(const T&) { return Value::array(); }
  static Result<T> from_value(const Value& v, Mode) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(json::found::of(v), "a sequence"));
    return T{v.size()};
  }
  static Result<T> read(TextReader& r) {
    T out;
    if (auto ok = read_into(r, out); !ok) return std::unexpected(ok.error());
    return out;
  }
  static Result<void> read_into(TextReader& r, T& out) {
    const int c = r.peek_ws();
    if (c < 0) return std::unexpected(detail::eof_value(r));
    if (c != '[') return std::unexpected(r.invalid_type_here("a sequence"));
    if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
    r.eat();
    out.count = 0;
    web_protection::ListedDomain entry;
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if constexpr (Streamed) {
        entry = web_protection::ListedDomain{};
        if (auto ok = read_in_place<web_protection::ListedDomain>(r, entry); !ok) return std::unexpected(ok.error());
        if (const auto* each = web_protection::list_reader_detail::each_domain) (*each)(entry);
      } else {
        if (auto ok = r.ignore_value(); !ok) return std::unexpected(ok.error());
      }
      ++out.count;
    }
    r.leave();
    return r.end_array();
  }
};

}  // namespace app_lib::codec

namespace app_lib::web_protection {

namespace list_reader_detail {

template <class Domains>
ListHead head_of(ListShape<Domains>&& list) {
  return ListHead{std::move(list.version), list.domains.count, std::move(list.allowed), std::move(list.etag)};
}

// Hands every domain read in this thread to `each` while it lives.
class Handing {
 public:
  explicit Handing(const list_reader::EachDomain& each) : before_(each_domain) { each_domain = &each; }
  ~Handing() { each_domain = before_; }
  Handing(const Handing&) = delete;
  Handing& operator=(const Handing&) = delete;

 private:
  const list_reader::EachDomain* before_;
};

template <class List>
std::expected<ListHead, std::string> read_list(std::string_view text) {
  auto list = codec::from_text<List>(text);
  if (!list) return std::unexpected(list.error().display());
  return head_of(std::move(*list));
}

template <class List>
std::expected<std::optional<ListHead>, std::string> read_enveloped(std::string_view text) {
  auto answer = codec::from_text<api::Envelope<std::optional<List>>>(text);
  if (!answer) return std::unexpected(answer.error().display());
  if (!answer->data) return std::optional<ListHead>();
  return std::optional<ListHead>(head_of(std::move(*answer->data)));
}

}  // namespace list_reader_detail

namespace list_reader {

std::expected<ListHead, std::string> read_stored(std::string_view text, const EachDomain& each) {
  const list_reader_detail::Handing handing(each);
  return list_reader_detail::read_list<list_reader_detail::StreamedList>(text);
}

std::expected<ListHead, std::string> read_stored_head(std::string_view text) {
  return list_reader_detail::read_list<list_reader_detail::SkippedList>(text);
}

std::expected<std::optional<ListHead>, std::string> read_answer(std::string_view text, const EachDomain& each) {
  const list_reader_detail::Handing handing(each);
  return list_reader_detail::read_enveloped<list_reader_detail::StreamedList>(text);
}

std::expected<std::optional<ListHead>, std::string> read_answer_head(std::string_view text) {
  return list_reader_detail::read_enveloped<list_reader_detail::SkippedList>(text);
}

}  // namespace list_reader

namespace list_reader_detail {

// The whole list's text with no domains: the writer's text around them.
std::string empty_list_text(std::string_view version, const std::vector<std::string>& allowed,
                            const std::optional<std::string>& etag) {
  ListFile empty;
  empty.version = std::string(version);
  empty.allowed = allowed;
  empty.etag = etag;
  return codec::to_text(empty);
}

// Where the empty domains stand in that text: the version, an escaped
// string, is written before them, so the key cannot be met inside it.
std::size_t domains_at(std::string_view text) {
  constexpr std::string_view kKey = "\"domains\":[";
  return text.find(kKey) + kKey.size();
}

}  // namespace list_reader_detail

ListWriter::ListWriter(std::string_view version, std::size_t room) : version_(version) {
  const std::string around = list_reader_detail::empty_list_text(version, {}, std::nullopt);
  out_.reserve(room);
  out_.append(around, 0, list_reader_detail::domains_at(around));
}

ListWriter::ListWriter(std::string_view version, Spill spill) : ListWriter(version, kPiece + 4096) {
  spill_ = std::move(spill);
}

void ListWriter::add(const ListedDomain& domain) {
  // The category and source only where they are not the ones a missing key
  // reads as: most entries carry the defaults, and the stored list then
  // takes no more room than the server's answer did.
  static const std::string kCategory = default_listed_category();
  static const std::string kSource = default_listed_source();
  if (!first_) out_.push_back(',');
  first_ = false;
  out_.append("{\"domain\":");
  codec::serialize(out_, domain.domain);
  if (domain.category != kCategory) {
    out_.append(",\"category\":");
    codec::serialize(out_, domain.category);
  }
  if (domain.source != kSource) {
    out_.append(",\"source\":");
    codec::serialize(out_, domain.source);
  }
  out_.push_back('}');
  if (spill_ && out_.size() >= kPiece) {
    spill_(out_);
    out_.clear();
  }
}

std::string ListWriter::finish(const std::vector<std::string>& allowed, const std::optional<std::string>& etag) && {
  const std::string around = list_reader_detail::empty_list_text(version_, allowed, etag);
  out_.append(around, list_reader_detail::domains_at(around), std::string::npos);
  if (!spill_) return std::move(out_);
  spill_(out_);
  return {};
}

}  // namespace app_lib::web_protection
