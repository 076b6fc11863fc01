// Listens to one core event while the calling view is mounted.
import { useEffect, useRef } from "react";

import { useCommandClient } from "./environment";

export function useCoreEvent(event: string, handler: (payload: unknown) => void): void {
  const client = useCommandClient();
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let ended = false;
    // Registration is asynchronous: an unmount waits for it and then unregisters.
    const registered = client.transport
      .listen(event, (delivered) => {
        if (!ended) latest.current(delivered.payload);
      })
      .catch(() => null);
    return () => {
      ended = true;
      void registered.then((unlisten) => unlisten?.().catch(() => undefined));
    };
  }, [client, event]);
}
