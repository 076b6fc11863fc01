// The window layer's file dialogs as the page draws them: an open dialog is the browser's file
// picker whose file is uploaded to the editor host (the answer is the stored file's path); a save
// dialog is answered by the host with a path in its export folder, and the written file is then
// handed to the browser as a download.
import type { CommandClient } from "../ipc/commandClient";

export interface FileFilter {
  name: string;
  extensions: string[];
}

// Resolves with the picked file, or null when the picker is dismissed.
function pickFile(filters: FileFilter[]): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = filters.flatMap((filter) => filter.extensions.map((extension) => `.${extension}`)).join(",");
    input.style.display = "none";
    const done = (file: File | null) => {
      input.remove();
      resolve(file);
    };
    input.addEventListener("change", () => done(input.files?.[0] ?? null), { once: true });
    input.addEventListener("cancel", () => done(null), { once: true });
    document.body.appendChild(input);
    input.click();
  });
}

export async function openFile(filters: FileFilter[]): Promise<string | null> {
  const file = await pickFile(filters);
  if (!file) return null;
  const response = await fetch(`/upload?name=${encodeURIComponent(file.name)}`, {
    method: "POST",
    body: file,
    credentials: "same-origin",
  });
  if (!response.ok) throw new Error(`the file could not be uploaded: ${response.status}`);
  const answer = (await response.json()) as { path?: unknown };
  if (typeof answer.path !== "string") throw new Error("the upload gave no path");
  return answer.path;
}

export async function saveFile(
  client: CommandClient,
  options: { defaultPath?: string; filters: FileFilter[] },
): Promise<string | null> {
  const path = await client.invoke<string | null>("plugin:dialog|save", { options });
  return typeof path === "string" && path !== "" ? path : null;
}

// Hands a file the core wrote to a save dialog's path to the browser.
export function download(path: string): void {
  const name = path.split("/").pop();
  if (!name) return;
  const link = document.createElement("a");
  link.href = `/download/${encodeURIComponent(name)}`;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
}
