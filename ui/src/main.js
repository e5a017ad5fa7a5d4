// Starts the window's front end: draws the shell, then asks for the start-up
// outcome, the scan's state, this computer's place names and any page that a
// notification left waiting.
import { render } from "preact";
import { App } from "./app.js";
import { html } from "./ui.js";
import { loadPlaces, loadStartup, refreshScan, takePendingPage } from "./store.js";

render(html`<${App} />`, document.getElementById("app"));
loadPlaces();
loadStartup();
refreshScan();
takePendingPage();
