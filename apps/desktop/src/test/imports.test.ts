// The page's module graph keeps its shape: no import circle (type-only imports count too, since
// a circle of types is one refactoring away from a circle of values), the shared controls in ui/
// import only each other, and the command layer in ipc/ imports no view.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const root = resolve(__dirname, "..");

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

// Static imports and re-exports, `import type` included; a lazy `import()` loads later and is
// not part of the graph.
const IMPORT = /^\s*(?:import|export)\s(?:[^"';]*?\sfrom\s)?\s*["']([^"']+)["']/gm;

function resolveImport(from: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    try {
      if (statSync(candidate).isFile() && /\.tsx?$/.test(candidate)) return candidate;
    } catch {
      // not this one
    }
  }
  return null;
}

function importGraph(files: string[]): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const text = readFileSync(file, "utf8");
    const targets = [...text.matchAll(IMPORT)]
      .map((match) => resolveImport(file, match[1]))
      .filter((target): target is string => target !== null);
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

// Every circle found by a depth-first walk, each as the path of files that closes it.
function importCircles(graph: Map<string, string[]>): string[][] {
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const circles: string[][] = [];
  const visit = (file: string) => {
    state.set(file, "open");
    path.push(file);
    for (const target of graph.get(file) ?? []) {
      if (state.get(target) === "open") circles.push([...path.slice(path.indexOf(target)), target]);
      else if (!state.has(target)) visit(target);
    }
    path.pop();
    state.set(file, "done");
  };
  for (const file of [...graph.keys()].sort()) if (!state.has(file)) visit(file);
  return circles;
}

const name = (file: string) => relative(root, file);
const isTest = (file: string) => /\.test\.tsx?$/.test(file) || name(file).startsWith("test/");

describe("the module graph", () => {
  const files = sourceFiles(root);
  const graph = importGraph(files);

  it("finds a circle, also one of types only", () => {
    const a = join(root, "a.ts");
    const b = join(root, "b.ts");
    expect(importCircles(new Map([[a, [b]], [b, [a]]])).map((circle) => circle.map(name))).toEqual([["a.ts", "b.ts", "a.ts"]]);
    expect(importCircles(new Map([[a, [b]], [b, []]]))).toEqual([]);
    expect("import type { X } from './x';\nexport { y } from \"../y\";\nimport './z.css';".match(IMPORT)).toHaveLength(3);
  });

  it("has no import circle among the page's modules", () => {
    const page = new Map([...graph].filter(([file]) => !isTest(file)));
    expect(importCircles(page).map((circle) => circle.map(name).join(" -> "))).toEqual([]);
  });

  it.each([
    ["ui", ["ui"]],
    ["ipc", ["ipc", "window_layer"]],
  ])("lets %s/ import only from %j", (folder, allowed) => {
    const strays = [...graph]
      .filter(([file]) => name(file).startsWith(`${folder}/`))
      .flatMap(([file, targets]) => targets.map((target) => [name(file), name(target)]))
      .filter(([, target]) => !allowed.some((prefix) => target.startsWith(`${prefix}/`)));
    expect(strays).toEqual([]);
  });
});
