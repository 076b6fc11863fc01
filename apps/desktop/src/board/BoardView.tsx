// The board view: the editor's first tab. It shows the board the core's client state names, with
// the toolbar above the grid, the device footer below and the appearance sidebar at the right.
import { Suspense } from "react";

import { useRenderLog } from "../ui/renderLog";
import { AppearanceSidebar } from "./AppearanceSidebar";
import { BoardGrid } from "./BoardGrid";
import { BoardToolbar } from "./BoardToolbar";
import { Footer } from "./Footer";
import {
  currentBoardOf,
  currentProfileOf,
  useAppDataDir,
  useBoards,
  useClientState,
  useProfiles,
  useStyle,
} from "./queries";
import { QuestionDialog } from "./question";
import { boardBackground } from "./rules";
import { useSidebarFlag } from "./sidebarFlag";
import type { Board, ClientState, Profile } from "./types";
import "./board.css";

const sidebarWidth = 300;

export function BoardView() {
  return (
    <Suspense fallback={null}>
      <DesktopPage />
      <QuestionDialog />
    </Suspense>
  );
}

export function DesktopPage() {
  useRenderLog("DesktopPage");
  const state = useClientState();
  const profiles = useProfiles();
  const profile = currentProfileOf(profiles, state);
  if (state.profileId === null || state.boardId === null || !profile) return null;
  return <ShownBoard state={state} profiles={profiles} profile={profile} stateProfileId={state.profileId} />;
}

function ShownBoard({
  state,
  profiles,
  profile,
  stateProfileId,
}: {
  state: ClientState;
  profiles: Profile[];
  profile: Profile;
  stateProfileId: number;
}) {
  const board = currentBoardOf(useBoards(stateProfileId), state);
  if (!board) return null;
  return <BoardPage state={state} profiles={profiles} profile={profile} board={board} />;
}

function BoardPage({
  state,
  profiles,
  profile,
  board,
}: {
  state: ClientState;
  profiles: Profile[];
  profile: Profile;
  board: Board;
}) {
  const boards = useBoards(profile.id);
  const style = useStyle(profile.id);
  const appDataDir = useAppDataDir();
  const [sidebarOpen, setSidebarOpen] = useSidebarFlag();
  const width = sidebarOpen ? sidebarWidth : 0;
  return (
    <div className="bv">
      <div className="bv-area" style={{ width: `calc(100% - ${width}px)`, ...boardBackground(style, appDataDir) }}>
        <BoardToolbar
          profiles={profiles}
          profile={profile}
          state={state}
          boards={boards}
          board={board}
          onToggleSidebar={() => setSidebarOpen(!sidebarOpen)}
        />
        <BoardGrid boardId={board.id} profileId={profile.id} />
        <Footer />
      </div>
      <AppearanceSidebar open={sidebarOpen} profileId={profile.id} />
    </div>
  );
}
