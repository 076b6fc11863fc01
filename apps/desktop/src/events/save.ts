// Saving the working copy as a whole; the answer becomes both copies and the cached entry.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";

import { useCommandClient } from "../app/environment";
import type { EventActionsAnswer, EventDraft } from "./model";
import { afterSaveActions } from "./queries";
import { useEventEditorStoreApi } from "./store";

export function useSaveDraft(): (draft: EventDraft) => Promise<EventActionsAnswer> {
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const store = useEventEditorStoreApi();
  return useCallback(
    async (draft: EventDraft) => {
      const answer = await client.setEventActions({
        id: draft.id,
        settings: draft.settings,
        actions: draft.actions,
        subscriptions: draft.subscriptions,
      });
      afterSaveActions(queryClient, answer);
      store.getState().saveDraft(answer);
      return answer;
    },
    [client, queryClient, store],
  );
}
