// What the firewall page, the local network scan, the security checks, the
// webcam and microphone guard and the web filter's look-alike test report to
// the front end. They are only written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/records/record.h"

namespace app_lib::network {

struct OpenPort {
  std::uint16_t port = 0;
  std::string service;
  bool open = false;
  bool operator==(const OpenPort&) const = default;
};

// One device found on the local network.
struct NetworkDevice {
  std::string ip;
  std::optional<std::string> hostname;
  std::vector<OpenPort> open_ports;
  std::string device_type;
  bool is_local = false;
  bool operator==(const NetworkDevice&) const = default;
};

// The answer of the local network scan.
struct NetworkScanResult {
  std::vector<NetworkDevice> devices;
  std::string local_ip;
  std::string subnet;
  std::uint64_t scan_duration_ms = 0;
  bool operator==(const NetworkScanResult&) const = default;
};

}  // namespace app_lib::network

namespace app_lib::firewall {

// One Windows Firewall rule; every text as the firewall reports it.
struct FirewallRule {
  std::string name;
  std::string display_name;
  bool enabled = false;
  std::string direction;
  std::string action;
  std::string protocol;
  std::string local_port;
  std::string remote_port;
  std::string program;
  std::string profile;
  // The addresses the rule is for on this side and the other ("Any" for
  // every address): addresses, ranges and networks separated by commas.
  std::string local_address;
  std::string remote_address;
  bool operator==(const FirewallRule&) const = default;
};

// One network connection or listener.
struct NetConnection {
  std::string protocol;
  std::string local_address;
  std::string local_port;
  std::string remote_address;
  std::string remote_port;
  std::string state;
  std::uint32_t pid = 0;
  std::string process_name;
  bool operator==(const NetConnection&) const = default;
};

}  // namespace app_lib::firewall

namespace app_lib::vulnerability {

// The outcome of one security check; the words are capitalised.
enum class CheckStatus { Pass, Warning, Fail, Unknown };

// One row of the security checks.
struct SecurityCheck {
  std::string id;
  std::string category;
  std::string name;
  std::string description;
  CheckStatus status = CheckStatus::Unknown;
  std::string severity;
  std::optional<std::string> recommendation;  // null when there is nothing to recommend
  bool operator==(const SecurityCheck&) const = default;
};

}  // namespace app_lib::vulnerability

namespace app_lib::monitor {

// One use of the camera or microphone seen by the guard.
struct DeviceAccessEvent {
  std::string process_name;
  std::uint32_t process_id = 0;
  std::string device_type;
  std::string timestamp;  // as the guard wrote it
  bool allowed = false;
  bool operator==(const DeviceAccessEvent&) const = default;
};

}  // namespace app_lib::monitor

namespace app_lib::web_protection {

// Why a domain was taken for a look-alike, tagged by "kind".
struct ScamWords {
  std::vector<std::string> words;  // the scam words found in the name
  bool operator==(const ScamWords&) const = default;
};
struct RiskyTld {
  std::string tld;
  bool operator==(const RiskyTld&) const = default;
};
struct LookAlikeLetters {
  bool operator==(const LookAlikeLetters&) const = default;
};
struct Misspelled {
  bool operator==(const Misspelled&) const = default;
};
struct LookalikeReason {
  std::variant<ScamWords, RiskyTld, LookAlikeLetters, Misspelled> value;
  bool operator==(const LookalikeReason&) const = default;
};
// The name the look-alike verdict's `sign` goes by.
using Sign = LookalikeReason;

}  // namespace app_lib::web_protection

namespace app_lib::codec {

template <>
struct RecordInfo<network::OpenPort> {
  using T = network::OpenPort;
  static constexpr std::string_view name = "OpenPort";
  static constexpr auto fields =
      std::tuple{field("port", &T::port), field("service", &T::service), field("open", &T::open)};
};

template <>
struct RecordInfo<network::NetworkDevice> {
  using T = network::NetworkDevice;
  static constexpr std::string_view name = "NetworkDevice";
  static constexpr auto fields =
      std::tuple{field("ip", &T::ip), field("hostname", &T::hostname), field("open_ports", &T::open_ports),
                 field("device_type", &T::device_type), field("is_local", &T::is_local)};
};

template <>
struct RecordInfo<network::NetworkScanResult> {
  using T = network::NetworkScanResult;
  static constexpr std::string_view name = "NetworkScanResult";
  static constexpr auto fields =
      std::tuple{field("devices", &T::devices), field("local_ip", &T::local_ip), field("subnet", &T::subnet),
                 field("scan_duration_ms", &T::scan_duration_ms)};
};

template <>
struct RecordInfo<firewall::FirewallRule> {
  using T = firewall::FirewallRule;
  static constexpr std::string_view name = "FirewallRule";
  static constexpr auto fields = std::tuple{field("name", &T::name),
                                            field("display_name", &T::display_name),
                                            field("enabled", &T::enabled),
                                            field("direction", &T::direction),
                                            field("action", &T::action),
                                            field("protocol", &T::protocol),
                                            field("local_port", &T::local_port),
                                            field("remote_port", &T::remote_port),
                                            field("program", &T::program),
                                            field("profile", &T::profile),
                                            field("local_address", &T::local_address),
                                            field("remote_address", &T::remote_address)};
};

template <>
struct RecordInfo<firewall::NetConnection> {
  using T = firewall::NetConnection;
  static constexpr std::string_view name = "NetConnection";
  static constexpr auto fields = std::tuple{field("protocol", &T::protocol),
                                            field("local_address", &T::local_address),
                                            field("local_port", &T::local_port),
                                            field("remote_address", &T::remote_address),
                                            field("remote_port", &T::remote_port),
                                            field("state", &T::state),
                                            field("pid", &T::pid),
                                            field("process_name", &T::process_name)};
};

template <>
struct EnumInfo<vulnerability::CheckStatus> {
  using E = vulnerability::CheckStatus;
  static constexpr std::string_view name = "CheckStatus";
  static constexpr std::array<std::pair<E, std::string_view>, 4> words{
      {{E::Pass, "Pass"}, {E::Warning, "Warning"}, {E::Fail, "Fail"}, {E::Unknown, "Unknown"}}};
};

template <>
struct RecordInfo<vulnerability::SecurityCheck> {
  using T = vulnerability::SecurityCheck;
  static constexpr std::string_view name = "SecurityCheck";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("category", &T::category),
                                            field("name", &T::name),
                                            field("description", &T::description),
                                            field("status", &T::status),
                                            field("severity", &T::severity),
                                            field("recommendation", &T::recommendation)};
};

template <>
struct RecordInfo<monitor::DeviceAccessEvent> {
  using T = monitor::DeviceAccessEvent;
  static constexpr std::string_view name = "DeviceAccessEvent";
  static constexpr auto fields =
      std::tuple{field("process_name", &T::process_name), field("process_id", &T::process_id),
                 field("device_type", &T::device_type), field("timestamp", &T::timestamp),
                 field("allowed", &T::allowed)};
};

template <>
struct RecordInfo<web_protection::ScamWords> {
  static constexpr std::string_view name = "ScamWords";
  static constexpr auto fields = std::tuple{field("words", &web_protection::ScamWords::words)};
};
template <>
struct RecordInfo<web_protection::RiskyTld> {
  static constexpr std::string_view name = "RiskyTld";
  static constexpr auto fields = std::tuple{field("tld", &web_protection::RiskyTld::tld)};
};
template <>
struct RecordInfo<web_protection::LookAlikeLetters> {
  static constexpr std::string_view name = "LookAlikeLetters";
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordInfo<web_protection::Misspelled> {
  static constexpr std::string_view name = "Misspelled";
  static constexpr auto fields = std::tuple{};
};
template <>
struct TaggedInfo<web_protection::LookalikeReason> {
  static constexpr std::string_view name = "LookalikeReason";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 4> words{"scam_words", "risky_tld", "look_alike_letters",
                                                         "misspelled"};
};

}  // namespace app_lib::codec
