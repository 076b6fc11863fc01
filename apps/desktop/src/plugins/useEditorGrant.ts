// Holds one editor grant for an embedded plugin page and revokes it when the page goes away.
import { useEffect, useState } from "react";

import { useCommandClient } from "../app/environment";
import type { EditorGrant } from "../ipc/commandClient";

interface HeldGrant {
  server: string;
  pluginId: string;
  editor: string;
  grant: EditorGrant;
}

// The token travels only in the fragment, so it never reaches the server with the page request.
export function frameAddress(server: string, editor: string, token: string, id?: string): string {
  const path = editor.replace(/^\/+/, "");
  const query = id === undefined ? "" : `?id=${encodeURIComponent(id)}`;
  return `${server}/plugin/${path}${query}#${token}`;
}

export function useEditorGrant(
  server: string,
  pluginId: string,
  editor: string | null | undefined,
  id?: string,
): string | undefined {
  const client = useCommandClient();
  const [held, setHeld] = useState<HeldGrant | null>(null);

  useEffect(() => {
    if (!editor) return;
    let current = true;
    let received: EditorGrant | null = null;
    const revoke = (grant: EditorGrant) => void client.revokeEditorGrant(grant.sessionId).catch(() => undefined);
    client.issueEditorGrant(pluginId).then(
      (grant) => {
        if (!current) {
          revoke(grant);
          return;
        }
        received = grant;
        setHeld({ server, pluginId, editor, grant });
      },
      (error: unknown) => console.error("Failed to issue Editor grant", error),
    );
    return () => {
      current = false;
      if (received) revoke(received);
      setHeld(null);
    };
  }, [client, server, pluginId, editor]);

  if (!editor || !held) return undefined;
  if (held.server !== server || held.pluginId !== pluginId || held.editor !== editor) return undefined;
  return frameAddress(server, editor, held.grant.token, id);
}
