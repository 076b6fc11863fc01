// The shapes of the board view's answers, as the core sends them.

export interface Profile {
  id: number;
  name: string;
}

export interface Page {
  boardId: number;
  position: number | null;
}

export interface Board {
  id: number;
  uuid: string;
  name: string | null;
  page: Page | null;
}

export interface ClientState {
  clientId: number | null;
  profileId: number | null;
  boardId: number | null;
}

export interface Client {
  id: number;
  uuid: string;
  name: string | null;
  online: boolean;
}

export interface Layout {
  rows: number | null;
  cols: number | null;
  [key: string]: unknown;
}

export interface Style {
  backgroundColor: string | null;
  backgroundImage: string | null;
  spacing: number | null;
  itemBorder: number | null;
  itemBorderRadius: number | null;
  itemBorderColor: string | null;
  itemBackgroundColor: string | null;
  [key: string]: unknown;
}

export interface TitleView {
  value?: string | null;
  align?: string | null;
  font?: string | null;
  color?: string | null;
  size?: number | null;
}

export interface IconView {
  id?: number | null;
  path?: string | null;
  version?: number | string | null;
  color?: string | null;
  scale?: number | null;
  mode?: string | null;
}

export interface StateView {
  id?: number | null;
  title?: TitleView | null;
  icon?: IconView | null;
  color?: { value?: string | null } | null;
}

export interface ItemView {
  id: number;
  boardId: number;
  row: number;
  col: number;
  state: StateView | null;
}

export interface BoardState {
  items: ItemView[];
  [key: string]: unknown;
}

// One entry of "item-state-updates".
export interface ItemStateUpdate {
  boardId: number;
  row: number;
  col: number;
  id?: number | null;
  state?: StateView | null;
}
