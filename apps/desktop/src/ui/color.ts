// Colour texts as the colour picker reads and reports them, and the HSV form it works in.

export interface Hsva {
  h: number; // 0 .. 360
  s: number; // 0 .. 100
  v: number; // 0 .. 100
  a: number; // 0 .. 1
}

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

// What a missing or unreadable colour starts at: opaque black.
export const OPAQUE_BLACK: Hsva = { h: 0, s: 100, v: 0, a: 1 };

export const PRESETS = [
  "rgba(255,255,255,1)",
  "rgba(254,68,56,1)",
  "rgba(255,137,1,1)",
  "rgba(255,214,10,1)",
  "rgba(51,199,89,1)",
  "rgba(98,229,224,1)",
  "rgba(10,132,255,1)",
  "rgba(189,92,243,1)",
] as const;

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

const FUNCTIONAL =
  /^\s*rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*((?:\d+(?:\.\d*)?|\.\d+))\s*)?\)\s*$/i;
const HEX = /^\s*#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})\s*$/i;

// rgb(r,g,b), rgba(r,g,b,a) and the hexadecimal forms #rgb, #rgba, #rrggbb, #rrggbbaa.
export function parseRgba(text: string | null | undefined): Rgba | null {
  if (typeof text !== "string") return null;
  const functional = FUNCTIONAL.exec(text);
  if (functional) {
    const [, r, g, b, a] = functional;
    return {
      r: clamp(Number(r), 0, 255),
      g: clamp(Number(g), 0, 255),
      b: clamp(Number(b), 0, 255),
      a: a === undefined ? 1 : clamp(Number(a), 0, 1),
    };
  }
  const hex = HEX.exec(text);
  if (hex) {
    let digits = hex[1];
    if (digits.length <= 4) digits = [...digits].map((digit) => digit + digit).join("");
    const channel = (at: number) => parseInt(digits.slice(at, at + 2), 16);
    return {
      r: channel(0),
      g: channel(2),
      b: channel(4),
      a: digits.length === 8 ? Math.round((channel(6) / 255) * 1000) / 1000 : 1,
    };
  }
  return null;
}

export function rgbToHsv({ r, g, b, a }: Rgba): Hsva {
  const red = r / 255;
  const green = g / 255;
  const blue = b / 255;
  const max = Math.max(red, green, blue);
  const min = Math.min(red, green, blue);
  const delta = max - min;
  let h = 0;
  if (delta !== 0) {
    if (max === red) h = 60 * (((green - blue) / delta) % 6);
    else if (max === green) h = 60 * ((blue - red) / delta + 2);
    else h = 60 * ((red - green) / delta + 4);
  }
  if (h < 0) h += 360;
  return { h, s: max === 0 ? 0 : (delta / max) * 100, v: max * 100, a };
}

export function hsvToRgb({ h, s, v, a }: Hsva): Rgba {
  const saturation = clamp(s, 0, 100) / 100;
  const value = clamp(v, 0, 100) / 100;
  const hue = ((h % 360) + 360) % 360;
  const chroma = value * saturation;
  const x = chroma * (1 - Math.abs(((hue / 60) % 2) - 1));
  const m = value - chroma;
  const [red, green, blue] =
    hue < 60
      ? [chroma, x, 0]
      : hue < 120
        ? [x, chroma, 0]
        : hue < 180
          ? [0, chroma, x]
          : hue < 240
            ? [0, x, chroma]
            : hue < 300
              ? [x, 0, chroma]
              : [chroma, 0, x];
  const channel = (part: number) => clamp(Math.round((part + m) * 255), 0, 255);
  return { r: channel(red), g: channel(green), b: channel(blue), a: clamp(a, 0, 1) };
}

// Where the picker starts for a colour text.
export function parseColor(text: string | null | undefined): Hsva {
  const rgba = parseRgba(text);
  return rgba ? rgbToHsv(rgba) : { ...OPAQUE_BLACK };
}

// The text the picker reports: "rgba(R,G,B,A)" without blanks.
export function formatColor(color: Hsva): string {
  const { r, g, b, a } = hsvToRgb(color);
  const alpha = Math.round(a * 1000) / 1000;
  return `rgba(${r},${g},${b},${alpha})`;
}
