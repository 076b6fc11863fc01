// The cached variable list; the application root patches it from the core's variable events.
import { useSuspenseQuery, type QueryClient } from "@tanstack/react-query";

import { useCommandClient } from "../app/environment";
import { queryKeys } from "../app/queryKeys";
import type { Variable } from "./model";

export function useVariables(): Variable[] {
  const client = useCommandClient();
  return useSuspenseQuery({
    queryKey: queryKeys.variables,
    queryFn: async () => (await client.getVariables()) ?? [],
  }).data;
}

export function refreshVariables(queryClient: QueryClient): Promise<void> {
  return queryClient.invalidateQueries({ queryKey: queryKeys.variables });
}

export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
