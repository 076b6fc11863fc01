import { describe, expect, it } from "vitest";

import { formatColor, parseColor, parseRgba, PRESETS } from "./color";
import { sanitizeSvg } from "./svg";

describe("colour texts", () => {
  it.each([
    ["#ffffff", "rgba(255,255,255,1)"],
    ["#FFF", "rgba(255,255,255,1)"],
    ["#0a84ff", "rgba(10,132,255,1)"],
    ["#ff000080", "rgba(255,0,0,0.502)"],
    ["#f008", "rgba(255,0,0,0.533)"],
    ["rgb(255,0,0)", "rgba(255,0,0,1)"],
    ["RGBA( 255 , 0 , 0 , 0.5 )", "rgba(255,0,0,0.5)"],
    ["rgba(10,20,30,.25)", "rgba(10,20,30,0.25)"],
    ["rgb(300,0,999)", "rgba(255,0,255,1)"],
    ["rgba(1,2,3,7)", "rgba(1,2,3,1)"],
  ])("reads %s", (text, reported) => {
    expect(formatColor(parseColor(text))).toBe(reported);
  });

  it.each([null, undefined, "", "red", "rgb(1,2)", "rgb(1000,0,0)", "rgba(1,2,3,-1)", "#ggg", "#12345", "hsl(0,0%,0%)"])(
    "starts unreadable %s at opaque black",
    (text) => {
      expect(parseRgba(text)).toBeNull();
      expect(parseColor(text)).toEqual({ h: 0, s: 100, v: 0, a: 1 });
      expect(formatColor(parseColor(text))).toBe("rgba(0,0,0,1)");
    },
  );

  it("holds white as no saturation at full value, and reports every preset back unchanged", () => {
    expect(parseColor("#ffffff")).toEqual({ h: 0, s: 0, v: 100, a: 1 });
    for (const preset of PRESETS) expect(formatColor(parseColor(preset))).toBe(preset);
  });

  it("turns hue, saturation and value into whole channels", () => {
    expect(formatColor({ h: 0, s: 100, v: 100, a: 0.5 })).toBe("rgba(255,0,0,0.5)");
    expect(formatColor({ h: 120, s: 100, v: 50, a: 1 })).toBe("rgba(0,128,0,1)");
    expect(formatColor({ h: 360, s: 100, v: 100, a: 0 })).toBe("rgba(255,0,0,0)");
    expect(formatColor({ h: 210, s: 50, v: 80, a: 0.30000000000000004 })).toBe("rgba(102,153,204,0.3)");
  });
});

describe("icon-pack drawings", () => {
  const clean = (markup: string) => sanitizeSvg(markup);

  it("keeps the drawing and references inside it", () => {
    const drawing =
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><defs><path id="a" d="M0 0h24"/></defs>' +
      '<use href="#a"/><path d="M1 1L2 2" stroke="currentColor" fill="url(#g)"/></svg>';
    const out = clean(drawing);
    expect(out).toContain("<path");
    expect(out).toContain('href="#a"');
    expect(out).toContain('fill="url(#g)"');
  });

  it.each([
    ["script", '<svg><script>alert(1)</script><path d="M0 0"/></svg>', /script|alert/],
    ["handler", '<svg onload="alert(1)"><path d="M0 0" onclick="x()"/></svg>', /onload|onclick/],
    ["javascript link", '<svg><a href="javascript:alert(1)"><path d="M0 0"/></a></svg>', /javascript/],
    ["foreign use", '<svg><use href="https://evil.example/x.svg#a"/></svg>', /evil/],
    ["xlink use", '<svg><use xlink:href="/other.svg#a"/></svg>', /other\.svg/],
    ["image", '<svg><image href="https://evil.example/p.png"/></svg>', /evil|<image/],
    ["foreign object", '<svg><foreignObject><iframe src="https://evil.example"></iframe></foreignObject></svg>', /evil|iframe|foreignObject/i],
    ["remote fill", '<svg><path d="M0 0" fill="url(https://evil.example/p#g)"/></svg>', /evil/],
    ["inline style fetch", '<svg><path d="M0 0" style="background:url(https://evil.example/p)"/></svg>', /evil/],
    ["style sheet import", '<svg><style>@import url(https://evil.example/s.css);</style><path d="M0 0"/></svg>', /evil|@import/],
    ["page-wide style sheet", '<svg><style>.select-trigger{background:magenta!important}</style><path d="M0 0"/></svg>', /<style|magenta/],
    ["escaped fetch in a style", '<svg><path d="M0 0" style="background:\\75rl(https://evil.example/p)"/></svg>', /evil/],
    ["image-set in a style", `<svg><path d="M0 0" style="background:image-set('/probe' 1x)"/></svg>`, /probe/],
    ["animated link", '<svg><a><animate attributeName="href" to="javascript:alert(1)"/></a></svg>', /javascript|animate/],
  ])("drops a %s", (_name, markup, forbidden) => {
    const out = clean(markup);
    expect(out).not.toMatch(forbidden);
  });

  it("gives nothing for markup that is not a drawing", () => {
    expect(clean("<img src=x onerror=alert(1)>")).toBe("");
    expect(clean("not a drawing")).toBe("");
  });
});

// Bounded random inputs for the two readers of outside text: neither throws, colours stay in
// range and read back as they were reported, and no drawing keeps anything that runs or fetches.
describe("random input", () => {
  let seed = 0x2f6b_1d3a;
  const random = () => {
    seed = (seed * 1_103_515_245 + 12_345) & 0x7fff_ffff;
    return seed / 0x8000_0000;
  };
  const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const pieces = ["rgb", "rgba", "(", ")", ",", " ", "#", "f", "0", "9", "255", "256", "1000", ".", "-", "1", "0.5", "e3", "\u0000", "é"];

  it("keeps colour texts in range", () => {
    for (let round = 0; round < 3000; round++) {
      const text = Array.from({ length: 1 + Math.floor(random() * 12) }, () => pick(pieces)).join("");
      const color = parseColor(text);
      expect(color.h).toBeGreaterThanOrEqual(0);
      expect(color.h).toBeLessThan(360);
      for (const part of [color.s, color.v]) expect(part >= 0 && part <= 100).toBe(true);
      expect(color.a >= 0 && color.a <= 1).toBe(true);
      const reported = formatColor(color);
      expect(reported).toMatch(/^rgba\(\d{1,3},\d{1,3},\d{1,3},(0|1|0\.\d{1,3})\)$/);
      expect(formatColor(parseColor(reported))).toBe(reported);
    }
  }, 60_000);

  const tags = ["svg", "g", "path", "script", "use", "image", "a", "style", "foreignObject", "animate", "set", "feImage", "iframe"];
  const attributes = [
    'onload="x()"',
    'href="https://h.example/a"',
    'xlink:href="//h.example/a"',
    'href="#ok"',
    'fill="url(https://h.example/p)"',
    'style="fill:url(//h.example/p)"',
    'src="javascript:x()"',
    'd="M0 0"',
    'stroke="red"',
  ];
  const content = ["", "x()", "@import url(//h.example/s.css);", ".a{fill:red}"];
  function element(depth: number): string {
    const tag = depth === 0 ? "svg" : pick(tags);
    const attrs = Array.from({ length: Math.floor(random() * 3) }, () => pick(attributes)).join(" ");
    const inner = depth < 3 && random() < 0.7 ? element(depth + 1) + (random() < 0.5 ? element(depth + 1) : "") : pick(content);
    return `<${tag} ${attrs}>${inner}</${tag}>`;
  }

  it("leaves no script, handler or outside reference in a drawing", () => {
    for (let round = 0; round < 150; round++) {
      const out = sanitizeSvg(element(0));
      const nodes = [...new DOMParser().parseFromString(`<div>${out}</div>`, "text/html").body.querySelectorAll("*")];
      for (const node of nodes) {
        expect(["script", "foreignobject", "iframe", "image"]).not.toContain(node.tagName.toLowerCase());
        for (const attribute of node.attributes) {
          expect(attribute.name).not.toMatch(/^on/i);
          expect(attribute.value).not.toMatch(/javascript:|h\.example/i);
        }
        expect(node.tagName.toLowerCase()).not.toBe("style");
      }
    }
  }, 60_000);
});
