// Texts of installation phases and the order of the marketplace's lists.
import type { InstallationPhase, PackageView, PluginInfo } from "../ipc/commandClient";

export function phaseLabel(phase: InstallationPhase): string {
  switch (phase.kind) {
    case "downloading":
      return "Downloading…";
    case "verifying":
      return "Verifying…";
    case "extracting":
      return "Extracting…";
    case "activating":
      return "Activating…";
    default:
      return "Installing…";
  }
}

export function failureText(phase: InstallationPhase): string | null {
  if (phase.kind !== "failed") return null;
  switch (phase.failure.category) {
    case "network":
      return `Couldn't reach the Registry: ${phase.failure.message}`;
    case "checksumMismatch":
      return "The download didn't match — try again.";
    case "rejectedArchive":
      return "Quorvane rejected this package as unsafe.";
    default:
      return phase.failure.message;
  }
}

const collator = new Intl.Collator();

// Installed and linked plugins first, built-in ones last, each group by title.
export function sortInstalled(plugins: PluginInfo[]): PluginInfo[] {
  return [...plugins].sort((a, b) => {
    const builtIn = Number(a.origin === "built-in") - Number(b.origin === "built-in");
    return builtIn !== 0 ? builtIn : collator.compare(a.title, b.title);
  });
}

export type SortOrder = "downloads" | "name";

export function browseList(packages: PackageView[], search: string, order: SortOrder): PackageView[] {
  const needle = search.trim().toLowerCase();
  const matching = needle
    ? packages.filter(
        (item) => item.title.toLowerCase().includes(needle) || item.description.toLowerCase().includes(needle),
      )
    : [...packages];
  return matching.sort((a, b) =>
    order === "downloads" ? b.downloadCount - a.downloadCount : collator.compare(a.title, b.title),
  );
}
