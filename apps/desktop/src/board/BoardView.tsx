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
  pagesOf,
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
  return <BoardPage state={state} profiles={profiles} profile={profile} />;
}

// The shown board is the state's board among the shown profile's boards. A stored board of
// another profile, or of none, leaves no board shown, but the profile's pages are still drawn so
// the user can pick one.
function BoardPage({ state, profiles, profile }: { state: ClientState; profiles: Profile[]; profile: Profile }) {
  const boards = useBoards(profile.id);
  const board = state.profileId === profile.id ? currentBoardOf(boards, state) : undefined;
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
        {board ? <BoardGrid boardId={board.id} profileId={profile.id} /> : <NoBoard boards={boards} />}
        <Footer />
      </div>
      <AppearanceSidebar open={sidebarOpen} profileId={profile.id} />
    </div>
  );
}

function NoBoard({ boards }: { boards: Board[] }) {
  const pages = pagesOf(boards);
  return (
    <div className="bv-grid-area bv-no-board" role="status" data-testid="no-board">
      <p className="bv-no-board-title">No page is shown</p>
      <p className="muted small">
        {pages.length > 0
          ? "Choose a page above to go on editing."
          : "This profile has no pages yet. Add one under Page Actions."}
      </p>
    </div>
  );
}
