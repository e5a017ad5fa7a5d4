// The names this computer gives the places the window's texts point at, as
// get_place_names answers them: the bin deleted files go to, starting when the
// person signs in, the system drive, examples of full paths, the desktop's
// panel and what speaks for the system. Pure: the node test runner checks it
// without a window.

// Until the program answers (or when it cannot), the names of this build's
// computer.
export const DEFAULT_PLACES = Object.freeze({
  trash: "Trash",
  start_at_sign_in: "Start when you sign in",
  system_drive: "/",
  program_example: "/usr/bin/app",
  folder_example: "/home/you/Documents",
  file_example: "/etc/hosts",
  desktop_shell: "the desktop's panel",
  system: "The system",
});

// The answer's names over the defaults: only non-empty texts of known names
// are taken, so a missing or odd answer never blanks a label.
export function placeNames(answer) {
  const out = { ...DEFAULT_PLACES };
  if (!answer || typeof answer !== "object") return out;
  for (const key of Object.keys(DEFAULT_PLACES)) {
    const value = answer[key];
    if (typeof value === "string" && value.trim()) out[key] = value;
  }
  return out;
}

// "Start when you sign in" → "starts when you sign in" and the like: the
// phrase after a program's name ("starts" or "no longer starts") and in a
// running sentence ("start when you sign in").
export function atSignIn(places) {
  const heading = (places ?? DEFAULT_PLACES).start_at_sign_in;
  return heading.replace(/^Start\s+/i, "");
}

// The title of the quick fix that restarts the desktop's panel.
export function restartShellTitle(places) {
  const shell = (places ?? DEFAULT_PLACES).desktop_shell;
  return `Restart ${shell}`;
}

// The placeholder of a path field: "Folder, e.g. /home/you/Documents".
export function examplePlaceholder(lead, example) {
  return example ? `${lead}, e.g. ${example}` : lead;
}
