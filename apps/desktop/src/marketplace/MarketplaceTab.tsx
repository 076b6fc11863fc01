// The Marketplace tab: plugins in use with their updates, and the registry's packages.
import * as Tabs from "@radix-ui/react-tabs";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Download, ExternalLink, Puzzle, RefreshCw, TriangleAlert } from "lucide-react";
import { useRef, useState } from "react";

import { usePageEnvironment } from "../app/environment";
import {
  invalidateMarketplace,
  isTerminal,
  useInstallationPhase,
  useMarketplaceUpdates,
  usePlugins,
  useRegistryPackages,
  useServerAddress,
} from "../app/queries";
import type { Compatibility, PackageUpdate, PackageView, PluginInfo } from "../ipc/commandClient";
import { Badge, Button, Dialog, Select, Spinner } from "../ui/controls";
import { browseList, failureText, phaseLabel, sortInstalled, type SortOrder } from "./phases";

export function MarketplaceTab() {
  return (
    <div className="marketplace">
      <header className="page-header">
        <h1>Marketplace</h1>
        <p className="muted">Discover, manage, and update Quorvane plugins.</p>
      </header>
      <Tabs.Root defaultValue="installed" className="inner-tabs">
        <Tabs.List className="inner-tab-list" aria-label="Marketplace">
          <Tabs.Trigger value="installed" className="inner-tab">
            Installed
          </Tabs.Trigger>
          <Tabs.Trigger value="browse" className="inner-tab">
            Browse
          </Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="installed" className="inner-tab-content">
          <InstalledList />
        </Tabs.Content>
        <Tabs.Content value="browse" className="inner-tab-content">
          <BrowseList />
        </Tabs.Content>
      </Tabs.Root>
    </div>
  );
}

function InstalledList() {
  const plugins = sortInstalled(usePlugins());
  const updates = useMarketplaceUpdates();
  if (plugins.length === 0) return <p className="muted empty">No plugins installed.</p>;
  return (
    <ul className="rows">
      {plugins.map((plugin) => (
        <InstalledRow
          key={plugin.name}
          plugin={plugin}
          update={updates.data?.find((entry) => entry.packageId === plugin.name)}
        />
      ))}
    </ul>
  );
}

function InstalledRow({ plugin, update }: { plugin: PluginInfo; update: PackageUpdate | undefined }) {
  const server = useServerAddress();
  const yanked = update?.yanked ?? null;
  return (
    <li className="row" data-package={plugin.name}>
      <div className="tile">
        {plugin.icon ? <img src={`${server}/plugin/${plugin.icon}`} width={20} height={20} alt="" /> : <Puzzle size={20} />}
      </div>
      <div className="row-body">
        <div className="row-title">
          <strong>{plugin.title}</strong>
          <span className="mono muted">{plugin.version}</span>
          {plugin.origin === "built-in" ? <Badge>Built-in</Badge> : null}
          {plugin.origin === "linked" ? <Badge>Linked (dev)</Badge> : null}
          {update?.updateAvailable ? <Badge>{`Update available · ${update.recommendedVersion ?? ""}`}</Badge> : null}
          {yanked ? <Badge tone="destructive">Yanked</Badge> : null}
        </div>
        <p className="muted small">{plugin.description}</p>
        {plugin.origin === "linked" ? (
          <p className="muted small">Overlaid by a Development Link — this is your local build, not an installed package.</p>
        ) : null}
        {yanked ? (
          <p className="destructive small inline">
            <TriangleAlert size={14} />
            <span>
              {yanked.reason ? `Yanked by its maintainer: ${yanked.reason}` : "Yanked by its maintainer."}{" "}
              {yanked.recommendedVersion
                ? `Move to ${yanked.recommendedVersion} instead.`
                : "No replacement version is published yet."}
            </span>
          </p>
        ) : null}
      </div>
      <div className="row-actions">
        {update?.updateAvailable && update.recommendedVersion ? (
          <InstallButton
            packageId={plugin.name}
            compatibility={update.compatibility}
            label={`Update to ${update.recommendedVersion}`}
            disabledLabel="Update"
            retryLabel="Retry update"
          />
        ) : null}
        {plugin.origin !== "built-in" ? <RemoveButton plugin={plugin} /> : null}
      </div>
    </li>
  );
}

function InstallButton({
  packageId,
  compatibility,
  label,
  disabledLabel,
  retryLabel,
}: {
  packageId: string;
  compatibility: Compatibility;
  label: string;
  disabledLabel: string;
  retryLabel: string;
}) {
  const { client } = usePageEnvironment();
  const phase = useInstallationPhase(packageId);
  // The phases drive the refresh; a refused call just makes the button usable again.
  const install = useMutation({ mutationFn: () => client.installPackage(packageId) });
  if (compatibility.kind !== "compatible") {
    return (
      <Button size="sm" disabled>
        {disabledLabel}
      </Button>
    );
  }
  if (phase && !isTerminal(phase)) {
    return (
      <Button size="sm" disabled>
        <Spinner size={14} /> {phaseLabel(phase)}
      </Button>
    );
  }
  const failure = phase ? failureText(phase) : null;
  return (
    <div className="install-control">
      <Button size="sm" disabled={install.isPending} onClick={() => install.mutate()}>
        {phase?.kind === "failed" ? retryLabel : label}
      </Button>
      {failure ? <p className="destructive small failure-text">{failure}</p> : null}
    </div>
  );
}

function RemoveButton({ plugin }: { plugin: PluginInfo }) {
  const { client } = usePageEnvironment();
  const queryClient = useQueryClient();
  const [open, setOpen] = useState(false);
  const remove = useMutation({
    mutationFn: () => client.removePackage(plugin.name),
    onSuccess: () => {
      invalidateMarketplace(queryClient);
      setOpen(false);
    },
  });
  const change = (next: boolean) => {
    if (remove.isPending) return;
    setOpen(next);
    if (!next) remove.reset();
  };
  return (
    <>
      <Button size="sm" variant="outline" onClick={() => change(true)}>
        Remove
      </Button>
      <Dialog
        open={open}
        onOpenChange={change}
        locked={remove.isPending}
        title={`Remove ${plugin.title}?`}
        description="This stops its process and deletes its files. Its settings and any actions placed on your Items and Events are kept — reinstalling picks them back up."
        footer={
          <>
            <Button variant="secondary" disabled={remove.isPending} onClick={() => change(false)}>
              Cancel
            </Button>
            <Button variant="destructive" disabled={remove.isPending} onClick={() => remove.mutate()}>
              Remove
            </Button>
          </>
        }
      >
        {remove.error ? <p className="destructive small">{remove.error.message}</p> : null}
      </Dialog>
    </>
  );
}

const sortChoices = [
  { value: "downloads", label: "Most downloaded" },
  { value: "name", label: "Name" },
] as const;

function BrowseList() {
  const [search, setSearch] = useState("");
  const [order, setOrder] = useState<SortOrder>("downloads");
  const registry = useRegistryPackages();
  // A refetch after a failure starts from no answer again; the failure stays shown while it runs.
  const lastFailure = useRef<Error | null>(null);
  if (registry.isError) lastFailure.current = registry.error;
  else if (registry.isSuccess) lastFailure.current = null;
  const failure = registry.isError ? registry.error : registry.isFetching ? lastFailure.current : null;
  let body;
  if (failure) {
    body = (
      <div className="centred-block" role="alert">
        <TriangleAlert size={24} />
        <strong>Couldn't reach the Registry</strong>
        <p className="muted small">{failure.message || String(failure)}</p>
        <Button variant="secondary" disabled={registry.isFetching} onClick={() => void registry.refetch()}>
          <RefreshCw size={14} className={registry.isFetching ? "spin" : undefined} /> Retry
        </Button>
      </div>
    );
  } else if (registry.isPending) {
    body = (
      <ul className="rows" aria-busy="true">
        {[0, 1, 2].map((index) => (
          <li key={index} className="row placeholder-row" />
        ))}
      </ul>
    );
  } else if (registry.isError) {
    body = null;
  } else if (registry.data.length === 0) {
    body = <p className="muted empty">The Registry has no packages yet.</p>;
  } else {
    const shown = browseList(registry.data, search, order);
    body =
      shown.length === 0 ? (
        <p className="muted empty">No packages match your search.</p>
      ) : (
        <ul className="rows">
          {shown.map((item) => (
            <PackageRow key={item.name} item={item} />
          ))}
        </ul>
      );
  }
  return (
    <>
      <div className="browse-bar">
        <input
          className="input"
          style={{ maxWidth: "20rem", flex: 1 }}
          placeholder="Search packages…"
          aria-label="Search packages"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <Select<SortOrder> value={order} onChange={setOrder} choices={sortChoices} width="10rem" label="Sort packages" />
      </div>
      {body}
    </>
  );
}

const grouping = new Intl.NumberFormat();

function PackageRow({ item }: { item: PackageView }) {
  const { openUrl } = usePageEnvironment();
  const open = (url: string) => void openUrl(url).catch(() => undefined);
  const install = item.install;
  return (
    <li className="row" data-package={item.name}>
      <div className="tile">
        <Puzzle size={20} />
      </div>
      <div className="row-body">
        <div className="row-title">
          <strong>{item.title}</strong>
          {item.recommendedVersion ? <span className="mono muted">{item.recommendedVersion}</span> : null}
          <Badge tone="outline">
            {install.kind === "notInstalled"
              ? "Not installed"
              : install.kind === "upToDate"
                ? `Installed · ${install.installedVersion}`
                : `Update available (installed ${install.installedVersion})`}
          </Badge>
          {item.compatibility.kind !== "compatible" ? <Badge tone="destructive">Incompatible</Badge> : null}
          {item.developmentLinkOverlay ? <Badge>Linked (dev)</Badge> : null}
        </div>
        <p className="muted small">{item.description}</p>
        <div className="meta small muted">
          {item.author ? <span>{item.author}</span> : null}
          {item.license ? <span>{item.license}</span> : null}
          <span className="inline">
            <Download size={12} /> {grouping.format(item.downloadCount)}
          </span>
          {item.homepage ? (
            <Button size="sm" variant="ghost" onClick={() => open(item.homepage!)}>
              <ExternalLink size={12} /> Homepage
            </Button>
          ) : null}
          {item.repository ? (
            <Button size="sm" variant="ghost" onClick={() => open(item.repository!)}>
              <ExternalLink size={12} /> Repository
            </Button>
          ) : null}
        </div>
        {item.compatibility.kind === "requiresNewerQuorvane" ? (
          <p className="destructive small">{`Requires Quorvane ${item.compatibility.minAppVersion} or newer.`}</p>
        ) : null}
        {item.compatibility.kind === "unsupportedApiVersion" ? (
          <p className="destructive small">Built for a plugin API version this build does not support.</p>
        ) : null}
      </div>
      <div className="row-actions">
        {install.kind === "notInstalled" && item.recommendedVersion ? (
          <InstallButton
            packageId={item.name}
            compatibility={item.compatibility}
            label="Install"
            disabledLabel="Install"
            retryLabel="Retry install"
          />
        ) : null}
      </div>
    </li>
  );
}
