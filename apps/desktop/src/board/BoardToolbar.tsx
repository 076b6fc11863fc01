// The board view's toolbar: profiles, pages, folders and the sidebar switch.
import { useQueryClient } from "@tanstack/react-query";
import { ChevronDown, Ellipsis, PanelRight, Pencil, Plus, Trash2 } from "lucide-react";
import { useRef, useState } from "react";

import { useCommandClient } from "../app/environment";
import type { CommandClient } from "../ipc/commandClient";
import { Button, Name } from "../ui/controls";
import { focusWhenShown } from "../ui/returnFocus";
import { useRenderLog } from "../ui/renderLog";
import { queryKeys } from "../app/queryKeys";
import { backItem } from "./backItem";
import { ConfirmDialog, NameDialog } from "./dialogs";
import { download, openFile, saveFile } from "./fileDialogs";
import { MenuButton, MenuEntry, MenuIconEntry, MenuSeparator } from "./menus";
import { foldersOf, pagesOf } from "./queries";
import { useRaise } from "./useRaise";
import type { Board, ClientState, Profile } from "./types";

const profileFilters = [{ name: "Json Filter", extensions: ["quorvane-profile"] }];
export const maxPages = 9;

// Selecting a board of a profile: the core's client state decides what is shown. The core takes
// any board id, so where the stored profile is not the board's, the profile is made current
// first; the stored profile and board then always belong together.
export function useSelectBoard(): (boardId: number, profileId: number) => Promise<void> {
  const client = useCommandClient();
  const queryClient = useQueryClient();
  return async (boardId, profileId) => {
    const stored = queryClient.getQueryData<ClientState>(queryKeys.clientState);
    if (stored?.profileId !== profileId) await client.setCurrentProfileId(profileId);
    await client.setCurrentBoardId(boardId);
    await queryClient.invalidateQueries({ queryKey: queryKeys.clientState });
  };
}

// After a delete whose answer is a failure: the core may have removed the board and failed only
// in the current-state repair that follows, so the board list tells what happened.
async function boardIsGone(client: CommandClient, profileId: number, boardId: number): Promise<boolean> {
  const left = await client.getBoards(profileId).catch(() => null);
  return left !== null && !left.some((entry) => entry.id === boardId);
}

function useSelectProfile(): (profileId: number) => Promise<void> {
  const client = useCommandClient();
  const queryClient = useQueryClient();
  return async (profileId) => {
    await client.setCurrentProfileId(profileId);
    await queryClient.invalidateQueries({ queryKey: queryKeys.clientState });
  };
}

export interface ToolbarProps {
  profiles: Profile[];
  profile: Profile;
  state: ClientState;
  boards: Board[];
  // None when the stored board is not one of the profile's.
  board?: Board;
  onToggleSidebar(): void;
}

export function BoardToolbar(props: ToolbarProps) {
  useRenderLog("BoardToolbar");
  return (
    <div className="bv-toolbar">
      <ProfileSelector {...props} />
      <BoardPageTabs boards={props.boards} board={props.board} profile={props.profile} />
      <BoardSelector boards={props.boards} board={props.board} profile={props.profile} />
      <Button variant="ghost" className="bv-toolbar-end" aria-label="Toggle sidebar" onClick={props.onToggleSidebar}>
        <PanelRight size={16} />
      </Button>
    </div>
  );
}

function ProfileSelector({ profiles, profile, state }: ToolbarProps) {
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const raise = useRaise();
  const selectProfile = useSelectProfile();
  const [nameDialog, setNameDialog] = useState<"new" | "rename" | null>(null);
  const [deleting, setDeleting] = useState(false);
  // Where focus goes back after a step the view redraws under it (an import, a delete).
  const actionsButton = useRef<HTMLButtonElement>(null);
  const backToActions = () => focusWhenShown(() => actionsButton.current);
  // The button names only the profile the client state names.
  const named = profiles.find((entry) => entry.id === state.profileId);

  const saveName = async (name: string) => {
    if (nameDialog === "rename") {
      setNameDialog(null);
      void client
        .updateProfile(profile.id, name)
        .then(() => queryClient.invalidateQueries({ queryKey: queryKeys.profiles }))
        .catch(() => undefined);
      return;
    }
    const id = await client.createProfile(name);
    await queryClient.invalidateQueries({ queryKey: queryKeys.profiles });
    await selectProfile(id).catch(() => undefined);
    setNameDialog(null);
  };

  const deleteProfile = async () => {
    setDeleting(false);
    try {
      const failure = await client.deleteProfile(profile.id).then(
        () => null,
        (error: unknown) => error,
      );
      await queryClient.invalidateQueries({ queryKey: queryKeys.profiles });
      await queryClient.invalidateQueries({ queryKey: queryKeys.clientState });
      // A failure of the current-state repair after the delete leaves the profile deleted: the
      // view then shows the refreshed lists; any other failure goes to the error boundary.
      const gone = !queryClient.getQueryData<Profile[]>(queryKeys.profiles)?.some((entry) => entry.id === profile.id);
      if (failure !== null && !gone) raise(failure);
      backToActions();
    } catch (error) {
      raise(error);
    }
  };

  const importProfile = async () => {
    try {
      const path = await openFile(profileFilters);
      if (path === null) return;
      const id = await client.importProfile(path);
      await queryClient.invalidateQueries({ queryKey: queryKeys.profiles });
      await selectProfile(id);
    } catch {
      // Not shown.
    } finally {
      backToActions();
    }
  };

  const exportProfile = async () => {
    try {
      const path = await saveFile(client, { defaultPath: `${profile.name}.quorvane-profile`, filters: profileFilters });
      if (path === null) return;
      await client.exportProfile(profile.id, path);
      download(path);
    } catch {
      // Not shown.
    }
  };

  return (
    <div className="bv-group">
      <MenuButton
        label="Profile"
        title="Profiles"
        trigger={
          <>
            <Name className="bv-profile-name">{named?.name ?? ""}</Name>
            <ChevronDown size={14} />
          </>
        }
      >
        {profiles.map((entry) => (
          <MenuEntry
            key={entry.id}
            checked={entry.id === state.profileId}
            onSelect={() => void selectProfile(entry.id).catch(() => undefined)}
          >
            <Name>{entry.name}</Name>
          </MenuEntry>
        ))}
      </MenuButton>
      <MenuButton label="Profile actions" title="Profile actions" trigger={<Ellipsis size={16} />} triggerRef={actionsButton}>
        <MenuEntry onSelect={() => setNameDialog("new")}>New Profile</MenuEntry>
        <MenuEntry onSelect={() => setNameDialog("rename")}>Rename Profile</MenuEntry>
        <MenuEntry disabled={profiles.length < 2} onSelect={() => setDeleting(true)}>
          Delete Profile
        </MenuEntry>
        <MenuSeparator />
        <MenuEntry onSelect={() => void importProfile()}>Import</MenuEntry>
        <MenuEntry onSelect={() => void exportProfile()}>Export</MenuEntry>
      </MenuButton>
      <NameDialog
        open={nameDialog !== null}
        onOpenChange={(open) => !open && setNameDialog(null)}
        title={nameDialog === "rename" ? "Rename profile" : "New profile"}
        description={nameDialog === "rename" ? "Rename profile" : "New profile"}
        label="Profile name"
        initial={nameDialog === "rename" ? profile.name : ""}
        onSave={saveName}
      />
      <ConfirmDialog
        open={deleting}
        onOpenChange={setDeleting}
        title="Are you absolutely sure?"
        text="This action cannot be undone. This will permanently delete current profile and all related data."
        onConfirm={() => void deleteProfile()}
      />
    </div>
  );
}

export function BoardPageTabs({ boards, board, profile }: { boards: Board[]; board?: Board; profile: Profile }) {
  useRenderLog("BoardPageTabs");
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const selectBoard = useSelectBoard();
  const [deleting, setDeleting] = useState(false);
  const pages = pagesOf(boards);

  const addPage = () =>
    void client
      .createPage(profile.id)
      .then(() => queryClient.invalidateQueries({ queryKey: queryKeys.allBoards }))
      .catch(() => undefined);

  const deleteShown = async () => {
    setDeleting(false);
    if (!board) return;
    // The page before the shown board, in page order; the shown board may be a folder.
    const index = pages.findIndex((page) => page.id === board.id);
    const previous = index > 0 ? pages[index - 1] : undefined;
    // The delete's own repair of the current state may move it to another profile, so the
    // previous page is chosen only after it, profile first, each step awaited.
    const removed = await client.deleteBoard(board.id).then(
      () => true,
      () => boardIsGone(client, profile.id, board.id),
    );
    try {
      if (removed && previous) {
        await client.setCurrentProfileId(profile.id);
        await client.setCurrentBoardId(previous.id);
      }
    } catch {
      // Not shown; the view follows whatever the core stored.
    }
    await queryClient.invalidateQueries({ queryKey: queryKeys.clientState }).catch(() => undefined);
    await queryClient.invalidateQueries({ queryKey: queryKeys.allBoards }).catch(() => undefined);
  };

  return (
    <div className="bv-group" role="group" aria-label="Pages">
      {pages.map((page) => {
        const selected = page.id === board?.id;
        return (
          <Button
            key={page.id}
            variant={selected ? "secondary" : "ghost"}
            className={`bv-page-tab${selected ? " selected" : ""}`}
            aria-pressed={selected}
            onClick={() => void selectBoard(page.id, profile.id).catch(() => undefined)}
          >
            {(page.page?.position ?? 0) + 1}
          </Button>
        );
      })}
      <MenuButton label="Page actions" title="Page Actions" trigger={<Ellipsis size={16} />}>
        <MenuEntry disabled={pages.length >= maxPages} onSelect={addPage}>
          Add new
        </MenuEntry>
        <MenuEntry disabled={!board} onSelect={() => setDeleting(true)}>
          Delete
        </MenuEntry>
      </MenuButton>
      <ConfirmDialog
        open={deleting}
        onOpenChange={setDeleting}
        title="Delete Page?"
        text="This will permanently delete this page and everything on it. This action cannot be reverted."
        destructive
        onConfirm={() => void deleteShown()}
      />
    </div>
  );
}

export function BoardSelector({ boards, board, profile }: { boards: Board[]; board?: Board; profile: Profile }) {
  useRenderLog("BoardSelector");
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const selectBoard = useSelectBoard();
  const folders = foldersOf(boards);
  const [renaming, setRenaming] = useState<Board | null>(null);
  const [deleting, setDeleting] = useState<Board | null>(null);
  const [deleteRunning, setDeleteRunning] = useState(false);
  const shownFolder = folders.find((folder) => folder.id === board?.id);

  const newFolder = async () => {
    try {
      const returnTo = board && boards.some((entry) => entry.id === board.id) ? board.uuid : "";
      const id = await client.createBoard(profile.id);
      await client.setItem(backItem(id, returnTo));
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: queryKeys.allBoards }),
        queryClient.invalidateQueries({ queryKey: queryKeys.allItems }),
      ]);
      await selectBoard(id, profile.id);
    } catch {
      // A folder whose back item failed stays without it; nothing is shown.
    }
  };

  const rename = async (name: string) => {
    if (!renaming) return;
    await client.renameBoard(renaming.id, name);
    await queryClient.invalidateQueries({ queryKey: queryKeys.allBoards });
    setRenaming(null);
  };

  const remove = () => {
    const folder = deleting;
    if (!folder) return;
    setDeleteRunning(true);
    setDeleting(null);
    // A failed answer may still have removed the folder (a failed current-state repair after
    // the delete), so the lists are read again either way.
    void client
      .deleteBoard(folder.id)
      .catch(() => undefined)
      .then(async () => {
        await queryClient.invalidateQueries({ queryKey: queryKeys.clientState });
        await queryClient.invalidateQueries({ queryKey: queryKeys.allBoards });
      })
      .catch(() => undefined)
      .finally(() => setDeleteRunning(false));
  };

  return (
    <div className="bv-group">
      <MenuButton
        label="Folders"
        title="Folder actions"
        trigger={
          <>
            {shownFolder ? <Name>{shownFolder.name ?? ""}</Name> : "Folders"}
            <ChevronDown size={14} />
          </>
        }
      >
        {folders.length === 0 ? <MenuEntry disabled>No folders yet</MenuEntry> : null}
        {folders.map((folder) => (
          <div className="menu-row" key={folder.id}>
            <MenuEntry
              checked={folder.id === board?.id}
              onSelect={() => void selectBoard(folder.id, profile.id).catch(() => undefined)}
            >
              <Name>{folder.name ?? ""}</Name>
            </MenuEntry>
            <MenuIconEntry label={`Rename ${folder.name ?? ""}`} onSelect={() => setRenaming(folder)}>
              <Pencil size={14} />
            </MenuIconEntry>
            <MenuIconEntry label={`Delete ${folder.name ?? ""}`} onSelect={() => setDeleting(folder)}>
              <Trash2 size={14} />
            </MenuIconEntry>
          </div>
        ))}
        <MenuSeparator />
        <MenuEntry onSelect={() => void newFolder()}>
          <Plus size={14} /> New Folder
        </MenuEntry>
      </MenuButton>
      <NameDialog
        open={renaming !== null}
        onOpenChange={(open) => !open && setRenaming(null)}
        title="Rename folder"
        description="Give this folder a new name."
        label="Folder name"
        initial={renaming?.name ?? ""}
        onSave={rename}
      />
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(open) => !open && setDeleting(null)}
        title="Delete Folder?"
        text={
          `This will permanently delete "${deleting?.name ?? "Untitled"}" and everything inside it. ` +
          "This action cannot be reverted."
        }
        destructive
        busy={deleteRunning}
        onConfirm={remove}
      />
    </div>
  );
}
