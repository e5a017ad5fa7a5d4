// The home page: the program's version, how its start-up went, and the
// protection modules with their switches.
import { invoke } from "../bridge.js";

function card(title, ...content) {
  const box = document.createElement("section");
  box.className = "card";
  const heading = document.createElement("h2");
  heading.textContent = title;
  box.append(heading, ...content);
  return box;
}

function line(text, cls = "") {
  const p = document.createElement("div");
  p.textContent = text;
  if (cls) p.className = cls;
  return p;
}

function startupLine(status) {
  if (status.failed) return line(`Corvantis could not start: ${status.failed}`, "big bad");
  if (status.ready) return line("Ready", "big ok");
  return line("Starting…", "big warn");
}

function moduleList(modules) {
  const list = document.createElement("ul");
  list.className = "modules";
  for (const m of modules) {
    const item = document.createElement("li");
    const name = document.createElement("span");
    name.textContent = m.label;
    const state = document.createElement("span");
    state.className = m.enabled ? "pill" : "pill off";
    state.textContent = m.enabled ? "On" : "Off";
    item.append(name, state);
    list.append(item);
  }
  return list;
}

export async function renderHome(main) {
  const heading = document.createElement("h1");
  heading.textContent = "Home";
  const cards = document.createElement("div");
  cards.className = "cards";
  main.append(heading, cards);

  const version = line("…", "big");
  version.id = "app-version";
  const status = line("…", "big");
  status.id = "startup-status";
  const modules = document.createElement("div");
  modules.id = "protection-modules";
  cards.append(card("Version", version), card("Start-up", status), card("Protection", modules));

  const [v, s, p] = await Promise.allSettled([
    invoke("get_app_version"),
    invoke("startup_status"),
    invoke("get_protection_status"),
  ]);
  version.textContent = v.status === "fulfilled" ? `Corvantis ${v.value}` : String(v.reason);
  status.replaceWith(s.status === "fulfilled" ? startupLine(s.value) : line(String(s.reason), "bad"));
  const found = p.status === "fulfilled" && p.value && Array.isArray(p.value.modules) ? p.value.modules : null;
  modules.append(found ? moduleList(found) : line(p.status === "rejected" ? String(p.reason) : "No modules", "muted"));
}
