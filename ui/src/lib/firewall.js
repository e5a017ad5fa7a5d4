// The firewall page's logic without the window: the profiles' summary and
// their one switch, the rule list's filter and lines, the new-rule form's
// arguments, and the local network scan's summary.

export const PROFILES = [
  { key: "domain_enabled", name: "Domain" },
  { key: "private_enabled", name: "Private" },
  { key: "public_enabled", name: "Public" },
];

// The profiles that are off, by name, in their order.
export function profilesOff(status) {
  return PROFILES.filter((p) => !status?.[p.key]).map((p) => p.name);
}

// The one switch is on when the firewall is on for every profile.
export function allOn(status) {
  return profilesOff(status).length === 0;
}

export function profileSummary(status) {
  const off = profilesOff(status);
  if (off.length === 0) return "The firewall is on for every network.";
  if (off.length === PROFILES.length) return "The firewall is off for every network.";
  return `The firewall is off for the ${joinNames(off)} ${off.length === 1 ? "profile" : "profiles"}.`;
}

function joinNames(names) {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

// Rules whose shown name, stored name, program, ports or addresses hold the
// query (letter case ignored), in their order.
export function filterRules(rules, query) {
  const q = String(query ?? "").trim().toLowerCase();
  if (!q) return rules;
  return rules.filter((r) =>
    [r.display_name, r.name, r.program, r.local_port, r.remote_port, r.local_address, r.remote_address].some((t) =>
      String(t ?? "").toLowerCase().includes(q),
    ),
  );
}

// The addresses a rule is limited to, remote first ("Remote address:
// 192.0.2.7 · Local addresses: 10.0.0.1, 10.0.0.2"); empty when it is for
// every address on both sides.
export function addressLine(rule) {
  const side = (title, list) => {
    const items = String(list ?? "").split(",").map((t) => t.trim()).filter(Boolean);
    if (items.length === 0 || (items.length === 1 && items[0].toLowerCase() === "any")) return null;
    return `${title} ${items.length === 1 ? "address" : "addresses"}: ${items.join(", ")}`;
  };
  return [side("Remote", rule.remote_address), side("Local", rule.local_address)].filter(Boolean).join(" · ");
}

// One line under a rule's name: action, protocol with its ports, profiles.
export function ruleLine(rule) {
  const parts = [];
  if (rule.action) parts.push(rule.action);
  const ports = rule.local_port && rule.local_port !== "Any" ? ` ${rule.local_port}` : "";
  if (rule.protocol) parts.push(`${rule.protocol}${ports}`);
  if (rule.remote_port && rule.remote_port !== "Any") parts.push(`remote ${rule.remote_port}`);
  parts.push(rule.profile ? rule.profile.split(",").join(", ") : "All profiles");
  return parts.join(" · ");
}

// The add_firewall_rule arguments of the form; blank optional fields are
// left out (null), everything else is sent as typed: the back end checks it.
export function newRuleArgs(form) {
  const optional = (text) => (String(text ?? "").trim() ? String(text) : null);
  return {
    name: String(form.name ?? ""),
    direction: form.direction || "in",
    action: form.action || "allow",
    protocol: form.protocol || "tcp",
    localPort: optional(form.localPort),
    program: optional(form.program),
    remoteAddress: optional(form.remoteAddress),
  };
}

// A port list only means something for TCP and UDP.
export function portsAllowed(protocol) {
  return String(protocol ?? "").toLowerCase() !== "any";
}

export function openPortsText(device) {
  const ports = device?.open_ports ?? [];
  if (ports.length === 0) return "No common port open";
  return ports.map((p) => `${p.port} ${p.service}`).join(", ");
}

export function scanSummary(result) {
  const n = result?.devices?.length ?? 0;
  const seconds = (Number(result?.scan_duration_ms ?? 0) / 1000).toFixed(1);
  return `${n} ${n === 1 ? "device" : "devices"} on ${result?.subnet ?? "the local network"}, found in ${seconds} s`;
}
