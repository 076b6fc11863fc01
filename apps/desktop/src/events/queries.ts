// The events tab's reads and the cache effects of its editing actions.
import { useQuery, useSuspenseQuery, type QueryClient } from "@tanstack/react-query";

import { useCommandClient } from "../app/environment";
import { queryKeys } from "../app/queryKeys";
import type { EventActionsAnswer, EventRecord, QueueRecord } from "./model";

export function useEvents(): EventRecord[] {
  const client = useCommandClient();
  return useSuspenseQuery({ queryKey: queryKeys.events, queryFn: () => client.getEvents() }).data;
}

export function useEventGroups() {
  const client = useCommandClient();
  return useQuery({ queryKey: queryKeys.eventGroups, queryFn: () => client.getEventGroups() });
}

export function useQueues() {
  const client = useCommandClient();
  return useQuery({ queryKey: queryKeys.queues, queryFn: () => client.getQueues() });
}

export function useEventActions(id: number | null) {
  const client = useCommandClient();
  return useQuery({
    queryKey: queryKeys.event(id),
    queryFn: () => client.getEventActions(id as number),
    enabled: id !== null,
  });
}

export function useProfilesList() {
  const client = useCommandClient();
  return useQuery({
    queryKey: queryKeys.profiles,
    queryFn: () => client.getProfiles(),
    staleTime: Infinity,
  });
}

export function useVariablesList() {
  const client = useCommandClient();
  return useQuery({ queryKey: queryKeys.variables, queryFn: () => client.getVariables() });
}

export function refresh(queryClient: QueryClient, ...keys: readonly (readonly unknown[])[]): void {
  for (const key of keys) void queryClient.invalidateQueries({ queryKey: key });
}

export function afterDuplicate(queryClient: QueryClient, copy: EventRecord): void {
  queryClient.setQueryData<EventRecord[]>(queryKeys.events, (list) => (list ? [...list, copy] : list));
  refresh(queryClient, queryKeys.events);
}

export function afterDelete(queryClient: QueryClient, id: number): void {
  queryClient.setQueryData<EventRecord[]>(queryKeys.events, (list) => list?.filter((event) => event.id !== id));
  queryClient.removeQueries({ queryKey: queryKeys.event(id), exact: true });
  refresh(queryClient, queryKeys.events);
}

export function afterSaveActions(queryClient: QueryClient, answer: EventActionsAnswer): void {
  queryClient.setQueryData(queryKeys.event(answer.id), answer);
  refresh(queryClient, queryKeys.events);
}

export function afterRenameQueue(queryClient: QueryClient, queue: QueueRecord): void {
  queryClient.setQueryData<QueueRecord[]>(queryKeys.queues, (list) =>
    list?.map((entry) => (entry.id === queue.id ? queue : entry)),
  );
  refresh(queryClient, queryKeys.queues);
}
