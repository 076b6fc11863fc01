// A plugin's own editor page in a sandboxed frame, or its description when it has none.
import { CircleAlert } from "lucide-react";

import { useServerAddress } from "../app/queries";
import type { PluginInfo } from "../ipc/commandClient";
import { useEditorGrant } from "./useEditorGrant";

export function PluginPanel({ plugin }: { plugin: PluginInfo }) {
  const server = useServerAddress();
  const address = useEditorGrant(server, plugin.name, plugin.editor);
  const failed = plugin.status === "error";
  return (
    <div className="plugin-panel">
      {failed && plugin.errorMessage ? (
        <div className="error-banner" role="alert">
          <CircleAlert size={16} />
          <div>
            <div className="banner-title">
              {plugin.errorCode ? <code className="badge badge-outline mono">{plugin.errorCode}</code> : null}
              <span>Plugin failed to load</span>
            </div>
            <p className="small">{plugin.errorMessage}</p>
          </div>
        </div>
      ) : null}
      {address ? (
        <iframe className="plugin-frame" src={address} title={`${plugin.title} settings`} sandbox="allow-scripts" />
      ) : plugin.editor ? null : (
        <div className="plugin-placeholder">
          <h2>{plugin.title}</h2>
          <p className="muted">{plugin.description}</p>
          {failed ? null : <p className="muted">Settings for this plugin are coming soon.</p>}
        </div>
      )}
    </div>
  );
}
