// The window's pages: one route per area of the program, kept in the
// address's fragment ("#/scan"), and the matching of a path to its page.
// Pure: the node test runner checks it without a window.

// `page` names the view that draws the route; areas whose subsystem has not
// arrived in this build draw "later".
export const routes = [
  { path: "/", title: "Home", page: "home", group: "Protection", icon: "home" },
  { path: "/scan", title: "Scan", page: "scan", group: "Protection", icon: "scan" },
  { path: "/history", title: "History", page: "history", group: "Protection", icon: "history" },
  { path: "/schedule", title: "Scheduled scan", page: "schedule", group: "Protection", icon: "clock" },
  { path: "/integrity", title: "Integrity monitor", page: "integrity", group: "Protection", icon: "shield" },
  { path: "/quarantine", title: "Quarantine", page: "quarantine", group: "Protection", icon: "box" },
  { path: "/protection", title: "Real-time protection", page: "protection", group: "Protection", icon: "shield" },
  { path: "/web-protection", title: "Web Protection", page: "web_protection", group: "Protection", icon: "globe" },
  { path: "/site-check", title: "Site check", page: "site_check", group: "Protection", icon: "globe" },
  { path: "/watching", title: "Watching", page: "watching", group: "Protection", icon: "eye" },
  { path: "/firewall", title: "Firewall", page: "firewall", group: "Protection", icon: "shield" },
  { path: "/guards", title: "Guards", page: "guards", group: "Protection", icon: "shield" },
  { path: "/cutoff", title: "Network cut-off", page: "cutoff", group: "Protection", icon: "lock" },
  { path: "/files", title: "File finder", page: "files", group: "PC care", icon: "files" },
  { path: "/performance", title: "Performance", page: "performance", group: "PC care", icon: "gauge" },
  { path: "/security", title: "Security checks", page: "security", group: "PC care", icon: "shield" },
  { path: "/health", title: "Device Health", page: "health", group: "PC care", icon: "heart" },
  { path: "/usage", title: "Usage", page: "usage", group: "PC care", icon: "chart" },
  { path: "/software", title: "Software updates", page: "software", group: "PC care", icon: "box" },
  { path: "/privacy", title: "Privacy", page: "later", group: "PC care", icon: "lock" },
  { path: "/backups", title: "Backups", page: "backups", group: "PC care", icon: "box" },
  { path: "/passwords", title: "Passwords", page: "passwords", group: "PC care", icon: "key" },
  { path: "/account", title: "Account", page: "account", group: "Corvantis", icon: "user" },
  { path: "/company", title: "Company", page: "company", group: "Corvantis", icon: "building" },
  { path: "/settings", title: "Settings", page: "settings", group: "Corvantis", icon: "gear" },
  { path: "/whats-new", title: "What's New", page: "later", group: "Corvantis", icon: "star" },
];

// The nav's groups in the order they are shown, each with its routes.
export function navGroups(list = routes) {
  const groups = [];
  for (const route of list) {
    let group = groups.find((g) => g.name === route.group);
    if (!group) {
      group = { name: route.group, routes: [] };
      groups.push(group);
    }
    group.routes.push(route);
  }
  return groups;
}

// A route path from a location hash or a pending-page text: "#/scan" and
// "/scan/" are "/scan"; a query part is dropped; anything else empty is "/".
export function normalizePath(text) {
  let path = String(text ?? "").trim();
  if (path.startsWith("#")) path = path.slice(1);
  const query = path.search(/[?#]/);
  if (query >= 0) path = path.slice(0, query);
  if (!path.startsWith("/")) path = `/${path}`;
  while (path.length > 1 && path.endsWith("/")) path = path.slice(0, -1);
  return path;
}

// What to draw for a path: {page, route, params}. "/threat/<id>" is the
// threat page with its id; an unknown path is the "missing" page.
export function matchRoute(text) {
  const path = normalizePath(text);
  const route = routes.find((r) => r.path === path);
  if (route) return { page: route.page, route, path, params: {} };
  const threat = /^\/threat\/([^/]+)$/.exec(path);
  if (threat) {
    let id = threat[1];
    try {
      id = decodeURIComponent(id);
    } catch {
      // A malformed escape stays as it was written.
    }
    return { page: "threat", route: null, path, params: { id } };
  }
  return { page: "missing", route: null, path, params: {} };
}

// The route that the nav marks as current: the threat page belongs to
// History, where findings are listed.
export function navPathFor(match) {
  if (match.route) return match.route.path;
  if (match.page === "threat") return "/history";
  return null;
}

// The window's title for a match.
// The heading of a route's page: the name the side bar gives it.
export function routeTitle(path) {
  return routes.find((r) => r.path === path)?.title ?? "";
}

export function titleFor(match) {
  if (match.route) return `Corvantis - ${match.route.title}`;
  if (match.page === "threat") return "Corvantis - Finding";
  return "Corvantis";
}
