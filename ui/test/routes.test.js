import assert from "node:assert/strict";
import { test } from "node:test";
import { matchRoute, navGroups, navPathFor, normalizePath, routes, routeTitle, titleFor } from "../src/lib/routes.js";

test("hashes and pending-page texts become one route path", () => {
  const cases = [
    ["", "/"],
    ["#", "/"],
    ["#/scan", "/scan"],
    ["/scan/", "/scan"],
    ["scan", "/scan"],
    ["#/history?x=1", "/history"],
    ["  /settings  ", "/settings"],
  ];
  for (const [text, path] of cases) assert.equal(normalizePath(text), path, text);
});

test("every page a notification names has a page, unbuilt areas included", () => {
  for (const path of ["/", "/scan", "/health", "/privacy", "/settings", "/watching", "/whats-new", "/quarantine",
    "/web-protection", "/performance"]) {
    assert.notEqual(matchRoute(path).page, "missing", path);
  }
  const threat = matchRoute("/threat/ab%20c");
  assert.deepEqual([threat.page, threat.params.id, navPathFor(threat), titleFor(threat)],
    ["threat", "ab c", "/history", "Corvantis - Finding"]);
  assert.equal(matchRoute("/threat/%E0%A4%A").params.id, "%E0%A4%A", "a bad escape stays as written");
  assert.equal(matchRoute("/threat/").page, "missing");
  assert.equal(matchRoute("/threat/a/b").page, "missing");
  const missing = matchRoute("/nowhere");
  assert.deepEqual([missing.page, navPathFor(missing), titleFor(missing)], ["missing", null, "Corvantis"]);
});

test("the nav lists every route once, grouped in order", () => {
  const groups = navGroups();
  assert.deepEqual(groups.map((g) => g.name), ["Protection", "PC care", "Corvantis"]);
  assert.deepEqual(groups.flatMap((g) => g.routes), routes);
  assert.equal(new Set(routes.map((r) => r.path)).size, routes.length);
});

test("a page's heading is the name the side bar gives it", () => {
  assert.equal(routeTitle("/protection"), "Real-time protection");
  assert.equal(titleFor(matchRoute("/protection")), "Corvantis - Real-time protection");
  assert.equal(routeTitle("/no-such-page"), "");
});
