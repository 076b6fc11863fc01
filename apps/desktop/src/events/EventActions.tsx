// The event editor's actions section.
import type { PluginInfo } from "../ipc/commandClient";
import type { EventDraft } from "./model";

export function EventActionsSection(_props: {
  draft: EventDraft;
  plugins: PluginInfo[];
  profiles: { id: number; name: string }[];
  variables: unknown[];
  onChange(change: (draft: EventDraft) => EventDraft): void;
}) {
  return (
    <section className="events-actions" aria-label="Actions">
      <div className="events-section-header">
        <h2>Actions</h2>
      </div>
    </section>
  );
}
