// The page frame's navigation: one route per page of the program, kept in the
// address's fragment ("#/scan"), and the hand-over of a page that a
// notification or a link asked for.
import { invoke, listen } from "./bridge.js";

export const routes = [
  { path: "/", title: "Home" },
  { path: "/scan", title: "Scan" },
  { path: "/quarantine", title: "Quarantine" },
  { path: "/web-protection", title: "Web Protection" },
  { path: "/watching", title: "Watching" },
  { path: "/performance", title: "Performance" },
  { path: "/health", title: "Device Health" },
  { path: "/privacy", title: "Privacy" },
  { path: "/settings", title: "Settings" },
  { path: "/whats-new", title: "What's New" },
];

const views = new Map();

// Registers the function that draws a page into its element.
export function page(path, render) {
  views.set(path, render);
}

export function currentRoute() {
  const hash = window.location.hash.replace(/^#/, "");
  return hash === "" ? "/" : hash;
}

export function navigate(path) {
  if (currentRoute() === path) {
    draw();
  } else {
    window.location.hash = path;
  }
}

function findView(path) {
  if (views.has(path)) return views.get(path);
  if (path.startsWith("/threat/") && views.has("/threat")) return views.get("/threat");
  return views.get("*");
}

async function draw() {
  const path = currentRoute();
  for (const link of document.querySelectorAll("#nav a")) {
    if (link.dataset.path === path) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
  const main = document.getElementById("page");
  main.replaceChildren();
  const route = routes.find((r) => r.path === path);
  document.title = route ? `Corvantis - ${route.title}` : "Corvantis";
  const view = findView(path);
  if (view) await view(main, path);
  document.dispatchEvent(new CustomEvent("corvantis:page", { detail: path }));
}

// Collects the page that waits, if any, and moves to it.
async function takePendingPage() {
  try {
    const pending = await invoke("take_pending_page");
    if (typeof pending === "string") navigate(pending);
  } catch (e) {
    console.warn("take_pending_page:", e);
  }
}

export function start() {
  const nav = document.getElementById("nav");
  for (const r of routes) {
    const item = document.createElement("li");
    const link = document.createElement("a");
    link.href = `#${r.path}`;
    link.dataset.path = r.path;
    link.textContent = r.title;
    item.append(link);
    nav.append(item);
  }
  window.addEventListener("hashchange", draw);
  listen("app://open-page", () => takePendingPage());
  draw();
  takePendingPage();
}
