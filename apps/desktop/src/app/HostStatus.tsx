// Says in place, at once, when the page has lost its editor host: the application stopped, or
// restarted and opened the editor anew. The views stay as they were, so typed input stays visible.
import { useLayoutEffect, useRef, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";

import type { HostStatus } from "../window_layer/shim";
import { usePageEnvironment } from "./environment";

export interface HostStatusSource {
  readonly status: HostStatus;
  onStatus(listener: (status: HostStatus) => void): () => void;
}

const connected: HostStatusSource = { status: "connected", onStatus: () => () => undefined };

export function HostStatusBanner() {
  const source = usePageEnvironment().hostStatus ?? connected;
  const status = useSyncExternalStore(
    (changed) => source.onStatus(changed),
    () => source.status,
  );
  const banner = useRef<HTMLDivElement>(null);
  // The page and the full-window dialogs end above the notice, so nothing it covers is lost.
  useLayoutEffect(() => {
    const element = banner.current;
    if (!element) return;
    const place = () => document.body.style.setProperty("--host-gone-space", `${element.offsetHeight}px`);
    place();
    const observer = new ResizeObserver(place);
    observer.observe(element);
    return () => {
      observer.disconnect();
      document.body.style.removeProperty("--host-gone-space");
    };
  }, [status]);
  if (status === "connected") return null;
  // Put straight into the body: an open modal dialog hides the rest of the page from assistive
  // technology, but not what is added after it opened.
  return createPortal(
    <div ref={banner} className="host-gone" role="alert" data-status={status}>
      <strong>
        {status === "restarted"
          ? "Quorvane restarted and opened the editor anew."
          : "Quorvane is no longer running: this editor page lost its connection."}
      </strong>{" "}
      <span>
        {status === "restarted"
          ? "This page is no longer connected. What you typed here stays visible but cannot be saved from this page; go on in the new editor."
          : "What you typed stays visible but cannot be saved now. Start Quorvane again to go on editing."}
      </span>
    </div>,
    document.body,
  );
}
