// Where the editor is found when a page cannot reach it: with no session of its own, or after
// the application restarted under a new address. Plain DOM and texts only, so the page's entry
// can show them without loading the application.

// Where the data folder is when the page cannot ask.
export const usualDataFolder = "$XDG_DATA_HOME/quorvane, or ~/.local/share/quorvane";

type Part = string | { code: string };

// How to reach the editor again, as text parts; code parts name what the user types or opens.
// `midSentence` lets the text go on a sentence begun before it.
export function findEditorParts(dataFolder?: string | null, midSentence = false): Part[] {
  return [
    midSentence ? "start " : "Start ",
    { code: "quorvane" },
    " again: a running Quorvane opens its editor. Without a display, the editor's address is the line Quorvane prints at start, also kept in the file ",
    { code: "editor.url" },
    " in its data folder (",
    dataFolder ? { code: dataFolder } : usualDataFolder,
    ").",
  ];
}

function appendParts(element: HTMLElement, parts: Part[]): void {
  for (const part of parts) {
    if (typeof part === "string") element.append(part);
    else {
      const code = document.createElement("code");
      code.textContent = part.code;
      element.append(code);
    }
  }
}

// Replaces the root's content with the notice of a page opened without its session.
export function showOpenFromApplication(root: HTMLElement): void {
  const notice = document.createElement("main");
  notice.className = "open-from-app";
  const heading = document.createElement("h1");
  heading.textContent = "Open the editor from Quorvane";
  const why = document.createElement("p");
  why.textContent =
    "This address was opened without the key Quorvane gives its editor (from the browser's history, or typed), " +
    "so this page cannot reach the application.";
  const how = document.createElement("p");
  appendParts(how, findEditorParts());
  notice.append(heading, why, how);
  root.replaceChildren(notice);
}
