/*
 * Turns what the system says about network adapters and Bluetooth into report records with a state
 * or status and sentences for the person. Two functions gather: each starts its slower question as
 * a probe on a thread of its own, lists the adapters on the calling thread meanwhile, and only
 * then waits for the probe. They pass the results to network_from_adapters and
 * bluetooth_from_adapters, which judge them and also take a missing list. A reading that failed is
 * logged and becomes an absent value or Radio::None, so the report still gets an answer.
 */
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/device_health/areas.h"
#include "net/api/client.h"
#include "platform/system/places.h"

namespace app_lib::engine::device_health {

using platform::device::BluetoothAdapter;
using platform::device::InterfaceRow;
using platform::device::Radio;

// A blank alias falls back to the description, so the name is empty only when both are blank.
// turned_off is tested before up, so a row with both set is "off".
Adapter adapter_of(const InterfaceRow& row) {
  Adapter a;
  auto name = std::string(text::trim_ascii(row.alias));
  if (name.empty()) name = std::string(text::trim_ascii(row.description));
  a.name = text::first_chars(name, 120);
  a.description = text::first_chars(text::trim_ascii(row.description), 120);
  a.kind = row.type == 6                          ? "ethernet"
           : row.type == 71                       ? "wifi"
           : (row.type == 243 || row.type == 244) ? "mobile"
                                                  : "other";
  a.state = row.turned_off ? "off" : row.up ? "connected" : "not_connected";
  return a;
}

// No list and an empty list are different answers: the first is NotAvailable, the second a Warning
// that no adapter was found. `internet` has three states as well: true, false, and absent when
// nobody could say.
Network network_from_adapters(const std::optional<std::vector<InterfaceRow>>& rows,
                              std::optional<bool> internet) {
  Network n;
  n.internet = internet;
  if (!rows) {
    n.status = HealthStatus::NotAvailable;
    n.summary = platform::places().system + " did not say which network adapters this computer has";
    return n;
  }
  for (const auto& row : *rows) {
    // Only the first 16 rows are kept, and the verdict below is drawn from the kept adapters
    // alone.
    if (n.adapters.size() == 16) break;
    n.adapters.push_back(adapter_of(row));
  }
  std::vector<std::string> connected;
  bool any_off = false;
  for (const auto& a : n.adapters) {
    if (a.state == "connected") connected.push_back(a.name);
    if (a.state == "off") any_off = true;
  }
  const auto names = join_names(connected);
  if (n.adapters.empty()) {
    n.status = HealthStatus::Warning;
    n.summary = "The system lists no network adapter in this computer";
    n.advice = "If this computer should have one, the system's list of devices shows whether it was found.";
  } else if (connected.empty()) {
    n.status = HealthStatus::Warning;
    n.summary = "No network adapter is connected";
    n.advice =
        any_off
            ? "Plug in a network cable or join a Wi-Fi network. An adapter that is turned off can be turned "
              "on in Settings → Network & internet."
            : "Plug in a network cable or join a Wi-Fi network.";
  } else if (internet == true) {
    n.status = HealthStatus::Ok;
    n.summary = "Connected to the internet through " + names;
  } else if (!internet) {
    // `!internet` asks whether the value is absent, not whether it is false: true was taken by the
    // branch above, and a known false falls through to the last one. Not knowing stays Ok, so a
    // late probe alone raises no warning.
    n.status = HealthStatus::Ok;
    n.summary =
        fmt::format("Connected through {}. {} did not say whether there is internet access", names,
                    platform::places().system);
  } else {
    n.status = HealthStatus::Warning;
    n.summary = fmt::format("Connected through {}, but the system says there is no internet access", names);
    n.advice =
        "Check the router or the Wi-Fi network. The network settings show what the system sees.";
  }
  // The names can outgrow the sentence: three connected adapters with names of 120 characters
  // already pass person_text's default limit of 300.
  n.summary = person_text(n.summary);
  return n;
}

Network read_network(Deadline deadline) {
  // The internet answers when the program's own server takes a connection.
  std::optional<platform::device::ReachProbe> probe;
  if (auto server = api::proxy_host_port(api::base_url()))
    probe = platform::device::ReachProbe{server->first, server->second};
  // Started before the adapters are listed, so the time that listing takes also counts towards the
  // probe's answer. The probe is captured by value because the thread may outlive this call.
  auto internet = start_probe<std::optional<bool>>(
      "health-internet", [probe] { return platform::device::internet_access(probe); });
  auto rows = platform::device::interfaces();
  auto answer = await_probe<std::optional<bool>>(internet, deadline, "internet access");
  std::optional<std::vector<InterfaceRow>> kept;
  if (rows)
    kept = std::move(*rows);
  else
    read_log()->warn("Device health: network adapters: {}", rows.error());
  // `answer` is an optional within an optional: the outer one is empty when the probe gave nothing
  // in time, the inner one when the system did not say. Both reach the verdict as an absent value.
  return network_from_adapters(kept, answer ? *answer : std::nullopt);
}

// Tells the adapter itself from entries whose enumerator marks them as something else. "USB"
// passes; " BTHENUM " is trimmed and lowered to "bthenum" and fails on its "bth" start; an empty
// enumerator fails too.
bool is_bluetooth_adapter(std::string_view enumerator) {
  const auto name = text::ascii_lower(text::trim_ascii(enumerator));
  return !name.empty() && !name.starts_with("bth") && name != "root" && name != "swd";
}

// Gives nothing only when no adapter is listed and the radio is None as well; either sign alone is
// enough for a record. Without a named adapter the record is called "Bluetooth".
std::optional<Bluetooth> bluetooth_from_adapters(const std::optional<std::vector<BluetoothAdapter>>& adapters,
                                                 Radio radio) {
  const bool none = !adapters || adapters->empty();
  if (none && radio == Radio::None) return std::nullopt;
  Bluetooth b;
  b.name = "Bluetooth";
  if (adapters) {
    for (const auto& a : *adapters) {
      const auto name = std::string(text::trim_ascii(a.name));
      if (!name.empty()) {
        b.name = text::first_chars(name, 120);
        break;
      }
    }
  }
  // The empty iterator only fills the other arm; it is never compared, because the branch that
  // uses `problem` tests `adapters` first.
  const auto problem = adapters ? std::find_if(adapters->begin(), adapters->end(),
                                               [](const BluetoothAdapter& a) {
                                                 return a.state == BluetoothAdapter::State::Problem;
                                               })
                                : std::vector<BluetoothAdapter>::const_iterator{};
  // The `!none` test is needed: all_of is true for an empty list, which would otherwise read as
  // turned off. One adapter that is not disabled is enough to go on to the problem test, which in
  // turn outranks the radio's state.
  if (!none && std::all_of(adapters->begin(), adapters->end(), [](const BluetoothAdapter& a) {
        return a.state == BluetoothAdapter::State::Disabled;
      })) {
    b.state = "turned_off";
    b.note = "Turned off in the system's device settings";
  } else if (adapters && problem != adapters->end()) {
    b.state = "problem";
    b.note = fmt::format("The system reports a problem with it (code {})", problem->problem);
  } else if (radio == Radio::On) {
    b.state = "on";
  } else if (radio == Radio::Off) {
    b.state = "off";
    b.note = "It can be turned on in Settings → Bluetooth & devices";
  } else if (radio == Radio::Disabled) {
    b.state = "off";
    b.note = "A switch on the computer, or its settings, keep it off";
  } else {
    b.state = "unknown";
    b.note = platform::places().system + " did not say whether it is on";
  }
  return b;
}

// A radio that failed or did not answer within five seconds counts as Radio::None. With an adapter
// listed that leads to "unknown", or to what the adapters' own states say; with none listed the
// result is empty.
std::optional<Bluetooth> read_bluetooth() {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  auto radio = start_probe<Radio>("health-bluetooth", [] {
    auto state = platform::device::bluetooth_radio();
    if (!state) {
      read_log()->warn("Device health: Bluetooth radio: {}", state.error());
      return Radio::None;
    }
    return *state;
  });
  auto listed = platform::device::bluetooth_adapters();
  std::optional<std::vector<BluetoothAdapter>> adapters;
  if (listed) {
    adapters.emplace();
    for (auto& a : *listed) {
      // The limit counts adapters that passed the filter, not the entries looked at.
      if (adapters->size() == 64) break;
      if (is_bluetooth_adapter(a.enumerator)) adapters->push_back(std::move(a));
    }
  }
  auto answer = await_probe<Radio>(radio, deadline, "Bluetooth");
  if (!listed) read_log()->warn("Device health: Bluetooth adapters: {}", listed.error());
  return bluetooth_from_adapters(adapters, answer.value_or(Radio::None));
}

}  // namespace app_lib::engine::device_health
