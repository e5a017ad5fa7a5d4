// A page whose feature has not arrived in this build yet.
import { routes } from "../router.js";

export function renderLater(main, path) {
  const route = routes.find((r) => r.path === path);
  const heading = document.createElement("h1");
  heading.textContent = route ? route.title : "Not found";
  const text = document.createElement("p");
  text.className = "muted";
  text.textContent = route ? "This page arrives with its feature." : `There is no page ${path}.`;
  main.append(heading, text);
}
