// Says in place, at once, when the page has lost its editor host: the application stopped, or
// restarted under a new address. The views stay as they were, so typed input stays visible.
import { useQueryClient } from "@tanstack/react-query";
import { useLayoutEffect, useRef, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";

import { usePageEnvironment, type HostStatusSource } from "./environment";

import { findEditorParts } from "./whereabouts";
import { queryKeys } from "./queryKeys";

const connected: HostStatusSource = { status: "connected", onStatus: () => () => undefined };

export function HostStatusBanner() {
  const source = usePageEnvironment().hostStatus ?? connected;
  const status = useSyncExternalStore(
    (changed) => source.onStatus(changed),
    () => source.status,
  );
  const banner = useRef<HTMLDivElement>(null);
  // The data folder as the page last heard it; the host cannot be asked once it is gone.
  const dataFolder = useQueryClient().getQueryData<string>(queryKeys.appDataDir);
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
      {status === "restarted" ? (
        <>
          <strong>Quorvane restarted: the editor now runs under a new address.</strong>{" "}
          <span>
            This page is no longer connected: what you typed stays visible but cannot be saved from it. If no new
            editor page opened,{" "}
            {findEditorParts(dataFolder, true).map((part, index) =>
              typeof part === "string" ? part : <code key={index}>{part.code}</code>,
            )}
          </span>
        </>
      ) : (
        <>
          <strong>Quorvane is no longer running: this editor page lost its connection.</strong>{" "}
          <span>What you typed stays visible but cannot be saved now. Start Quorvane again to go on editing.</span>
        </>
      )}
    </div>,
    document.body,
  );
}
