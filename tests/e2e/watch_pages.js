// Runs inside the app's page (through CORVANTIS_PAGE_CHECK): reports the page
// it starts on and every page the front end moves to afterwards.
(() => {
  const report = (o) => window.webkit.messageHandlers.corvantisCheck.postMessage(JSON.stringify(o));
  report({ step: "loaded", route: location.hash || "#/" });
  document.addEventListener("corvantis:page", (e) => {
    report({ step: "page", route: e.detail, heading: document.querySelector("h1")?.textContent ?? "" });
  });
})();
