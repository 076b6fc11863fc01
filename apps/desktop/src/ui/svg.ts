// Icon-pack drawings come from files anyone can drop into the icons folder; they are cleaned
// before they go inline, so a drawing can neither run script nor load anything from elsewhere.
import DOMPurify from "dompurify";

// Attributes that may point outside the drawing; only references inside it ("#id") are kept.
const REFERENCE_ATTRIBUTES = ["href", "xlink:href", "src"];

let purifier: ReturnType<typeof DOMPurify> | null = null;

function instance(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  purifier = DOMPurify(window);
  purifier.addHook("uponSanitizeAttribute", (_node, data) => {
    const name = data.attrName.toLowerCase();
    if (REFERENCE_ATTRIBUTES.includes(name) && !data.attrValue.trim().startsWith("#")) {
      data.keepAttr = false;
    }
    // url(...) in presentation attributes and inline styles may fetch; only local ones stay.
    if (/url\s*\(/i.test(data.attrValue) && !/url\s*\(\s*['"]?#/i.test(data.attrValue)) {
      data.keepAttr = false;
    }
    // CSS escapes and image-set() can spell a fetch the test above does not see.
    if (name === "style" && /\\|image-set|@import/i.test(data.attrValue)) {
      data.keepAttr = false;
    }
  });
  return purifier;
}

// The cleaned SVG markup, or "" when nothing drawable is left.
export function sanitizeSvg(markup: string): string {
  const clean = instance().sanitize(markup, {
    USE_PROFILES: { svg: true, svgFilters: true },
    // Sprite-style packs draw through <use>; the hook above keeps only its references into the drawing.
    ADD_TAGS: ["use"],
    // An inline drawing's style sheet applies to the whole page, so none is kept.
    FORBID_TAGS: ["script", "foreignObject", "image", "a", "iframe", "animate", "set", "style"],
  });
  return /^\s*<svg[\s>]/i.test(clean) ? clean : "";
}
