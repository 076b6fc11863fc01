// Stored pictures and the open-file dialog of the page's window layer.
import type { CommandClient } from "../ipc/commandClient";

// The address the page loads a stored file path ("/files/..." or "/icons/...") from.
export function storedFileAddress(path: string | null | undefined): string | undefined {
  if (!path) return undefined;
  const layer = typeof window === "undefined" ? undefined : window.__QUORVANE__;
  if (!layer) return undefined;
  return layer.convertFileSrc(path.replace(/^\/+/, ""));
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

// The in-page open dialog: the chosen file's bytes go to the editor host, which keeps them in its
// private upload folder and answers that path. Null when the user cancels.
export function openFileDialog(filters: FileFilter[]): Promise<string | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = filters.flatMap((filter) => filter.extensions.map((extension) => `.${extension}`)).join(",");
    input.style.display = "none";
    let settled = false;
    const finish = (value: string | null, error?: unknown) => {
      if (settled) return;
      settled = true;
      input.remove();
      if (error) reject(error);
      else resolve(value);
    };
    input.addEventListener("cancel", () => finish(null));
    input.addEventListener("change", () => {
      const file = input.files?.[0];
      if (!file) return finish(null);
      fetch(`/upload?name=${encodeURIComponent(file.name)}`, {
        method: "POST",
        body: file,
        credentials: "same-origin",
      })
        .then(async (response) => {
          if (!response.ok) throw new Error(`upload failed: ${response.status}`);
          const answer = (await response.json()) as { path?: unknown };
          if (typeof answer.path !== "string") throw new Error("upload failed: no path");
          finish(answer.path);
        })
        .catch((error) => finish(null, error));
    });
    document.body.appendChild(input);
    input.click();
  });
}

export const IMAGE_FILTER: FileFilter = { name: "Image", extensions: ["png", "jpg", "jpeg", "webp", "gif"] };

// Opens the dialog and stores the chosen file with `upload_file`: its stored path, or null when
// the dialog was cancelled.
export async function pickAndUpload(client: CommandClient, filters: FileFilter[]): Promise<string | null> {
  const chosen = await openFileDialog(filters);
  if (chosen === null) return null;
  return client.uploadFile(chosen);
}
