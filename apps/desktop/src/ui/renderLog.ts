/// <reference types="vite/client" />
// A diagnostic of development builds: some components log each render with an instance id and a
// running count. The release page writes none of it, so its console holds only what matters.
import { nanoid } from "nanoid";
import { useRef } from "react";

export function useRenderLog(name: string): void {
  const instance = useRef<{ id: string; renders: number } | null>(null);
  if (!import.meta.env.DEV) return;
  if (instance.current === null) instance.current = { id: nanoid(6), renders: 0 };
  instance.current.renders += 1;
  console.debug(`${name} [${instance.current.id}] rendered`, instance.current.renders);
}
