// The provider that every action list editor sits in: one editor instance and its resources.
import { createContext, useContext, useMemo, useState, type ReactNode } from "react";

import type { ActionEditorResources } from "./types";

interface ActionEditorValue {
  instanceId: string;
  resources: ActionEditorResources;
}

const ActionEditorContext = createContext<ActionEditorValue | null>(null);

let instances = 0;

export function ActionEditorProvider({
  resources,
  instanceId,
  children,
}: {
  resources: ActionEditorResources;
  // A token unique to this editor; drag and drop connects only sources and targets of one instance.
  instanceId?: string;
  children: ReactNode;
}) {
  const [own] = useState(() => `action-editor-${++instances}-${crypto.randomUUID()}`);
  const id = instanceId ?? own;
  const value = useMemo(() => ({ instanceId: id, resources }), [id, resources]);
  return <ActionEditorContext.Provider value={value}>{children}</ActionEditorContext.Provider>;
}

export function useActionEditorContext(): ActionEditorValue {
  const value = useContext(ActionEditorContext);
  if (!value) throw new Error("useActionEditorResources must be used within ActionEditorProvider");
  return value;
}

export function useActionEditorResources(): ActionEditorResources {
  return useActionEditorContext().resources;
}

export function useActionEditorInstance(): string {
  return useActionEditorContext().instanceId;
}
