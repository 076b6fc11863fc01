// A stored picture in a tile or the icon picker: drawings inline in the icon colour, animated
// pictures kept in step with each other, anything else as a plain image.
import { useEffect, useMemo, useRef, useState } from "react";

import { sanitizeSvg } from "../ui/svg";
import { registerAnimated } from "./animationSync";

// The text after the last "." of the address, without any query.
export function pictureKind(address: string): string {
  const path = address.split("?")[0];
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
}

// Each drawing is fetched once per address for the page's lifetime.
const drawings = new Map<string, Promise<string>>();

export function fetchDrawing(address: string): Promise<string> {
  let pending = drawings.get(address);
  if (!pending) {
    pending = fetch(address).then(async (response) => {
      if (!response.ok) throw new Error(`Failed to fetch SVG: ${address}`);
      return response.text();
    });
    pending.catch(() => drawings.delete(address));
    drawings.set(address, pending);
  }
  return pending;
}

// The cleaned drawing scaled to its box, its strokes in the given colour.
export function prepareDrawing(text: string, color: string): string {
  const clean = sanitizeSvg(text);
  if (!clean) return "";
  const svg = new DOMParser().parseFromString(clean, "image/svg+xml").querySelector("svg");
  if (!svg) return "";
  svg.setAttribute("width", "100%");
  svg.setAttribute("height", "100%");
  svg.setAttribute("stroke", color);
  return svg.outerHTML;
}

function Drawing({ address, color }: { address: string; color: string }) {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    // A fetch that ends after the picture went away is ignored.
    let shown = true;
    setText(null);
    fetchDrawing(address).then(
      (loaded) => shown && setText(loaded),
      (error: Error) => shown && console.error(error.message),
    );
    return () => {
      shown = false;
    };
  }, [address]);
  const markup = useMemo(() => (text === null ? null : prepareDrawing(text, color)), [text, color]);
  if (!markup) return null;
  return (
    <span className="icon-picture icon-drawing" data-address={address} dangerouslySetInnerHTML={{ __html: markup }} />
  );
}

function Animated({ address }: { address: string }) {
  const image = useRef<HTMLImageElement>(null);
  useEffect(() => {
    if (!image.current) return;
    return registerAnimated(image.current);
  }, [address]);
  return <img ref={image} className="icon-picture" src={address} alt="" draggable={false} />;
}

export function IconPicture({ address, color }: { address: string; color?: string | null }) {
  const kind = pictureKind(address);
  if (kind === "svg") return <Drawing address={address} color={color || "#ffffff"} />;
  if (kind === "gif") return <Animated key={address} address={address} />;
  return <img className="icon-picture" src={address} alt="" draggable={false} />;
}
