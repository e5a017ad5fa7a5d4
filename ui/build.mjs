// Bundles the front end for the program: src/main.js and what it imports
// (Preact, htm, signals) into one app.js, beside index.html and app.css.
//
//   node build.mjs --out DIR [--modules NODE_MODULES_DIR]
//
// The packages come from `npm ci` of package-lock.json; the build runs that in
// its own folder and passes its node_modules here.
import { cpSync, mkdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? resolve(args[at + 1]) : fallback;
};
const out = option("--out", join(here, "dist"));
const modules = option("--modules", join(here, "node_modules"));

const esbuild = createRequire(join(modules, "noop.js"))("esbuild");

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
await esbuild.build({
  entryPoints: [join(here, "src", "main.js")],
  outfile: join(out, "app.js"),
  bundle: true,
  format: "esm",
  target: ["es2020"],
  minify: true,
  legalComments: "none",
  nodePaths: [modules],
  logLevel: "warning",
});
for (const file of ["index.html", "app.css"]) cpSync(join(here, file), join(out, file));
