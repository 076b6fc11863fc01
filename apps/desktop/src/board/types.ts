// The shapes of the board view's answers, as the core sends them.
import type { StateView } from "../ipc/views";

export type {
  BoardInfo as Board,
  BoardState,
  Client,
  ClientState,
  ColorView,
  IconView,
  ItemView,
  Layout,
  Page,
  Profile,
  StateView,
  Style,
  TitleView,
} from "../ipc/views";

// One entry of "item-state-updates", read as loosely as it may come.
export interface ItemStateUpdate {
  boardId: number;
  row: number;
  col: number;
  id?: number | null;
  state?: Partial<StateView> | null;
}
