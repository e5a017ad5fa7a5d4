import assert from "node:assert/strict";
import { test } from "node:test";
import { addressLine, allOn, filterRules, newRuleArgs, openPortsText, portsAllowed, profileSummary, profilesOff, ruleLine, scanSummary } from "../src/lib/firewall.js";

test("the profiles' summary and the one switch", () => {
  const s = (d, p, u) => ({ domain_enabled: d, private_enabled: p, public_enabled: u });
  assert.equal(profileSummary(s(true, true, true)), "The firewall is on for every network.");
  assert.equal(profileSummary(s(false, false, false)), "The firewall is off for every network.");
  assert.equal(profileSummary(s(true, true, false)), "The firewall is off for the Public profile.");
  assert.equal(profileSummary(s(false, true, false)), "The firewall is off for the Domain and Public profiles.");
  assert.deepEqual(profilesOff(s(true, false, true)), ["Private"]);
  assert.equal(allOn(s(true, true, true)), true);
  assert.equal(allOn(s(true, false, true)), false);
  assert.equal(allOn(undefined), false);
});

test("rules are filtered by what is shown of them", () => {
  const rules = [
    { name: "@{App_1?x}", display_name: "Photos", program: "C:\\Apps\\photos.exe", local_port: "Any" },
    { name: "Web", display_name: "Web", program: "", local_port: "8080", remote_address: "192.0.2.7" },
  ];
  assert.deepEqual(filterRules(rules, "  PHOTO").map((r) => r.name), ["@{App_1?x}"]);
  assert.deepEqual(filterRules(rules, "8080").map((r) => r.name), ["Web"]);
  assert.deepEqual(filterRules(rules, "app_1").map((r) => r.name), ["@{App_1?x}"]);
  assert.deepEqual(filterRules(rules, "192.0.2").map((r) => r.name), ["Web"]);
  assert.equal(filterRules(rules, " ").length, 2);
});

test("a rule's addresses, shown only where it is limited to some", () => {
  const cases = [
    [{ local_address: "Any", remote_address: "192.0.2.7" }, "Remote address: 192.0.2.7"],
    [{ local_address: "10.0.0.1,10.0.0.2", remote_address: "192.0.2.0/24,2001:db8::1-2001:db8::9" },
      "Remote addresses: 192.0.2.0/24, 2001:db8::1-2001:db8::9 · Local addresses: 10.0.0.1, 10.0.0.2"],
    [{ local_address: "10.0.0.1", remote_address: "" }, "Local address: 10.0.0.1"],
    [{ local_address: "Any", remote_address: "any" }, ""],
    [{}, ""],
  ];
  for (const [rule, line] of cases) assert.equal(addressLine(rule), line, JSON.stringify(rule));
});

test("a rule's line", () => {
  assert.equal(ruleLine({ action: "Allow", protocol: "TCP", local_port: "80,443", remote_port: "Any", profile: "Domain,Private,Public" }),
    "Allow · TCP 80,443 · Domain, Private, Public");
  assert.equal(ruleLine({ action: "", protocol: "Any", local_port: "", remote_port: "23", profile: "" }), "Any · remote 23 · All profiles");
});

test("the new rule's arguments leave blank optional fields out", () => {
  assert.deepEqual(newRuleArgs({ name: " Web ", direction: "out", action: "block", protocol: "udp", localPort: "  ", program: "" }),
    { name: " Web ", direction: "out", action: "block", protocol: "udp", localPort: null, program: null, remoteAddress: null });
  assert.deepEqual(newRuleArgs({ name: "Game", localPort: "27015", program: "C:\\g.exe", remoteAddress: " 192.0.2.7 " }),
    { name: "Game", direction: "in", action: "allow", protocol: "tcp", localPort: "27015", program: "C:\\g.exe", remoteAddress: " 192.0.2.7 " });
  assert.equal(portsAllowed("any"), false);
  assert.equal(portsAllowed("UDP"), true);
});

test("the scan's summary and a device's ports", () => {
  assert.equal(scanSummary({ devices: [{}], subnet: "10.0.5.0/24", scan_duration_ms: 1234 }), "1 device on 10.0.5.0/24, found in 1.2 s");
  assert.equal(scanSummary({ devices: [{}, {}], subnet: "10.0.5.0/24", scan_duration_ms: 0 }), "2 devices on 10.0.5.0/24, found in 0.0 s");
  assert.equal(openPortsText({ open_ports: [] }), "No common port open");
  assert.equal(openPortsText({ open_ports: [{ port: 22, service: "SSH" }, { port: 8080, service: "HTTP-Alt" }] }), "22 SSH, 8080 HTTP-Alt");
});
