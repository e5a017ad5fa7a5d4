import { page, start } from "./router.js";
import { renderHome } from "./pages/home.js";
import { renderLater } from "./pages/later.js";

page("/", renderHome);
page("*", renderLater);
start();
