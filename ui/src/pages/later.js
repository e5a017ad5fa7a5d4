// Areas whose subsystem has not arrived in this build, and paths that name
// no page.
import { Empty, Page, html } from "../ui.js";

export function LaterPage({ match }) {
  return html`<${Page} title=${match.route.title}>
    <section class="card"><div class="card-body">
      <${Empty} icon="puzzle" title="This page arrives with its feature.">
        This area of Corvantis is part of a later version. The pages in the side bar without the “soon” mark all work now.
      </${Empty}>
    </div></section>
  </${Page}>`;
}

export function MissingPage({ match }) {
  return html`<${Page} title="Not found">
    <section class="card"><div class="card-body">
      <${Empty} icon="alert" title=${`There is no page ${match.path}.`}>
        <a href="#/">Go to the home page</a>
      </${Empty}>
    </div></section>
  </${Page}>`;
}
