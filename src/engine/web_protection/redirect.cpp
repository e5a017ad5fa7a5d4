#include "engine/web_protection/redirect.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace app_lib::web_protection::redirect {

namespace redirect_detail {

std::string marker() { return "# " + std::string(kRuleName) + ": this computer's lookups go to its filter"; }

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::expected<void, std::string> write_file(const std::filesystem::path& p, const std::string& text) {
  // Written in place: the resolver file may be a mount point of its own.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("could not open " + p.string());
  out << text;
  out.flush();
  if (!out) return std::unexpected("could not write " + p.string());
  return {};
}

}  // namespace redirect_detail

std::string resolv_conf_text(const std::vector<asio::ip::address>& addresses) {
  std::string text = redirect_detail::marker() + "\n";
  for (const auto& a : addresses) text += "nameserver " + a.to_string() + "\n";
  return text;
}

ResolvConfRedirect::ResolvConfRedirect(std::filesystem::path file, std::filesystem::path keep_folder)
    : file_(std::move(file)), keep_folder_(std::move(keep_folder)) {}

RedirectState ResolvConfRedirect::read_state() {
  RedirectState state;
  const auto text = redirect_detail::read_file(file_);
  state.rule_present = text && text->starts_with(redirect_detail::marker());
  state.task_present = true;
  return state;
}

std::expected<void, std::string> ResolvConfRedirect::point(const std::filesystem::path& folder,
                                                           const std::vector<asio::ip::address>& addresses) {
  if (addresses.empty()) return std::unexpected(std::string("no address to point Windows at"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("the fall-back's folder: " + ec.message());
  const auto kept = keep_folder_ / "resolv.conf.kept";
  const auto now = redirect_detail::read_file(file_);
  if (now && !now->starts_with(redirect_detail::marker())) {
    if (auto saved = redirect_detail::write_file(kept, *now); !saved)
      return std::unexpected("the fall-back's script: " + saved.error());
  }
  return redirect_detail::write_file(file_, resolv_conf_text(addresses));
}

std::expected<void, std::string> ResolvConfRedirect::take_back(bool) {
  const auto now = redirect_detail::read_file(file_);
  if (!now || !now->starts_with(redirect_detail::marker())) return {};
  const auto kept = redirect_detail::read_file(keep_folder_ / "resolv.conf.kept");
  // Without a kept file the network's own servers are not known: the file
  // is emptied of ours, and the resolver falls back to its defaults.
  return redirect_detail::write_file(file_, kept.value_or(std::string()));
}

}  // namespace app_lib::web_protection::redirect
