// Restarts every animated picture on the page together: a sync runs 100 ms after the last
// registration and reloads each registered picture once per address on the next display frame.

const registered = new Set<HTMLImageElement>();
let timer: ReturnType<typeof setTimeout> | null = null;

function runSync(): void {
  const seen = new Set<string>();
  for (const image of registered) {
    const address = image.getAttribute("src") ?? "";
    if (!address || seen.has(address)) continue;
    const base = address.split("?")[0];
    image.src = "";
    image.src = `${base}?t=${Date.now()}`;
    seen.add(base);
  }
}

function requestSync(): void {
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    requestAnimationFrame(runSync);
  }, 100);
}

export function registerAnimated(image: HTMLImageElement): () => void {
  registered.add(image);
  requestSync();
  return () => {
    registered.delete(image);
  };
}

export function registeredCount(): number {
  return registered.size;
}
