// The frame the page draws while the application's script is still loading: the fixed tabs and
// an empty toolbar, inert, in the places the views take. Plain DOM, so the entry stays small.

// The labels of the tabs every page has, in order; plugin tabs follow them.
export const fixedTabs = [
  { id: "board", label: "Quorvane" },
  { id: "events", label: "Events" },
  { id: "variables", label: "Variables" },
  { id: "marketplace", label: "Marketplace" },
  { id: "settings", label: "Settings" },
] as const;

function element(tag: string, className: string, text?: string): HTMLElement {
  const made = document.createElement(tag);
  made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

// The empty toolbar the board view takes the place of: three outlined boxes.
export function toolbarFrame(): HTMLElement {
  const toolbar = element("div", "bv-toolbar shell-toolbar");
  for (const width of ["wide", "narrow", "narrow"]) toolbar.append(element("span", `shell-box ${width}`));
  return toolbar;
}

// Draws the frame into an empty root; the first render of the application replaces it.
export function drawShellFrame(root: HTMLElement): void {
  if (root.firstChild) return;
  const frame = element("div", "frame shell-frame");
  frame.setAttribute("aria-hidden", "true");
  frame.inert = true;
  const bar = element("div", "tab-bar");
  fixedTabs.forEach((tab, index) => bar.append(element("span", index === 0 ? "tab active" : "tab", tab.label)));
  const panel = element("div", "panel");
  panel.append(toolbarFrame());
  frame.append(bar, panel);
  root.append(frame);
}
