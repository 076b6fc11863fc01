// Keeping the cached variable list in step with the core's variable events.
export interface NamedVariable {
  uuid: string;
  name: string;
}

const base = new Intl.Collator(undefined, { sensitivity: "base" });
const full = new Intl.Collator();

export function compareNames(a: string, b: string): number {
  return base.compare(a.toLowerCase(), b.toLowerCase()) || full.compare(a, b);
}

export function mergeVariable<T extends NamedVariable>(list: T[] | undefined, variable: T): T[] | undefined {
  if (!list) return list;
  const found = list.some((entry) => entry.uuid === variable.uuid);
  const merged = found ? list.map((entry) => (entry.uuid === variable.uuid ? variable : entry)) : [...list, variable];
  return merged.sort((a, b) => compareNames(a.name, b.name));
}

export function dropVariable<T extends NamedVariable>(list: T[] | undefined, uuid: unknown): T[] | undefined {
  return list ? list.filter((entry) => entry.uuid !== uuid) : list;
}
