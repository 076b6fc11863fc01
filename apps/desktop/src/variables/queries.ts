// The cached variable list; the application root patches it from the core's variable events.
import { useSuspenseQuery, type QueryClient } from "@tanstack/react-query";

import { useCommandClient } from "../app/environment";
import type { Variable } from "./model";

export const variablesKey = ["variables"] as const;

export function useVariables(): Variable[] {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: variablesKey,
    queryFn: async () => ((await client.getVariables()) as Variable[] | null) ?? [],
  }).data;
}

export function refreshVariables(queryClient: QueryClient): Promise<void> {
  return queryClient.invalidateQueries({ queryKey: variablesKey });
}

export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
