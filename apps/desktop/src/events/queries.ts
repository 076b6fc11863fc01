// The events tab's cache keys, reads and the cache effects of its editing actions.
import { useQuery, useSuspenseQuery, type QueryClient } from "@tanstack/react-query";

import { useCommandClient } from "../app/environment";
import type { EventActionsAnswer, EventGroupRecord, EventRecord, QueueRecord } from "./model";

export const eventKeys = {
  events: ["events"] as const,
  event: (id: number | null) => (id === null ? (["event", "none"] as const) : (["event", id] as const)),
  groups: ["event-groups"] as const,
  queues: ["queues"] as const,
  profiles: ["profiles"] as const,
  variables: ["variables"] as const,
};

export function useEvents(): EventRecord[] {
  const client = useCommandClient();
  return useSuspenseQuery({ queryKey: eventKeys.events, queryFn: () => client.getEvents() as Promise<EventRecord[]> })
    .data;
}

export function useEventGroups() {
  const client = useCommandClient();
  return useQuery({ queryKey: eventKeys.groups, queryFn: () => client.getEventGroups() as Promise<EventGroupRecord[]> });
}

export function useQueues() {
  const client = useCommandClient();
  return useQuery({ queryKey: eventKeys.queues, queryFn: () => client.getQueues() as Promise<QueueRecord[]> });
}

export function useEventActions(id: number | null) {
  const client = useCommandClient();
  return useQuery({
    queryKey: eventKeys.event(id),
    queryFn: () => client.getEventActions(id as number) as Promise<EventActionsAnswer>,
    enabled: id !== null,
  });
}

export function useProfilesList() {
  const client = useCommandClient();
  return useQuery({
    queryKey: eventKeys.profiles,
    queryFn: () => client.getProfiles() as Promise<{ id: number; name: string }[]>,
    staleTime: Infinity,
  });
}

export function useVariablesList() {
  const client = useCommandClient();
  return useQuery({ queryKey: eventKeys.variables, queryFn: () => client.getVariables() as Promise<unknown[]> });
}

export function refresh(queryClient: QueryClient, ...keys: readonly (readonly unknown[])[]): void {
  for (const key of keys) void queryClient.invalidateQueries({ queryKey: key });
}

export function afterDuplicate(queryClient: QueryClient, copy: EventRecord): void {
  queryClient.setQueryData<EventRecord[]>(eventKeys.events, (list) => (list ? [...list, copy] : list));
  refresh(queryClient, eventKeys.events);
}

export function afterDelete(queryClient: QueryClient, id: number): void {
  queryClient.setQueryData<EventRecord[]>(eventKeys.events, (list) => list?.filter((event) => event.id !== id));
  queryClient.removeQueries({ queryKey: eventKeys.event(id), exact: true });
  refresh(queryClient, eventKeys.events);
}

export function afterSaveActions(queryClient: QueryClient, answer: EventActionsAnswer): void {
  queryClient.setQueryData(eventKeys.event(answer.id), answer);
  refresh(queryClient, eventKeys.events);
}

export function afterRenameQueue(queryClient: QueryClient, queue: QueueRecord): void {
  queryClient.setQueryData<QueueRecord[]>(eventKeys.queues, (list) =>
    list?.map((entry) => (entry.id === queue.id ? queue : entry)),
  );
  refresh(queryClient, eventKeys.queues);
}
