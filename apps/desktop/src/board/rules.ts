// Rules the board view, the grid, the item editor and the sidebar share.
import type { CSSProperties } from "react";

import type { Style } from "./types";

// A stored picture path ("/files/..." or "/icons/...") as an address the page can load; none while
// the application data folder is not known or when there is no path. The window layer's asset
// route serves the file below the data folder at that relative path.
export function fileAddress(path: string | null | undefined, appDataDir: string | null | undefined): string | null {
  if (!path || !appDataDir) return null;
  const relative = path.replace(/^\/+/, "");
  return `/asset/${relative.split("/").filter(Boolean).map(encodeURIComponent).join("/")}`;
}

// A tile's icon address: the stored path with its version, so a new version loads anew.
export function iconAddress(
  path: string | null | undefined,
  version: number | string | null | undefined,
  appDataDir: string | null | undefined,
): string | null {
  const address = fileAddress(path, appDataDir);
  return address === null ? null : `${address}?v=${version ?? ""}`;
}

// The board's background: its colour and, if set, its picture centred and covering the area. With
// a preview width, the picture is scaled so a small preview shows the same part as the window.
export function boardBackground(
  style: Pick<Style, "backgroundColor" | "backgroundImage"> | null | undefined,
  appDataDir: string | null | undefined,
  previewWidth?: number,
  innerWidth: number = typeof window === "undefined" ? 1280 : window.innerWidth,
): CSSProperties {
  const css: CSSProperties = {};
  if (style?.backgroundColor) css.backgroundColor = style.backgroundColor;
  const image = style?.backgroundImage ? fileAddress(style.backgroundImage, appDataDir) : null;
  if (image !== null) {
    css.backgroundImage = `url("${image}")`;
    css.backgroundPosition = "center";
    css.backgroundRepeat = "no-repeat";
    css.backgroundSize = previewWidth ? `${(innerWidth / previewWidth) * 100}%` : "cover";
  }
  return css;
}
