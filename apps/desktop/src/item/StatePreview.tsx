// The state's tile as the grid will draw it, over the board's background.
import { GridItem } from "../board/GridItem";
import { useAppDataDir, useCurrentProfile, useStyle } from "../board/queries";
import { boardBackground, fileAddress } from "../board/rules";
import type { Style } from "../board/types";
import type { ItemState } from "./types";

const PREVIEW_WIDTH = 120;

export function StatePreview({ state }: { state: ItemState }) {
  const profile = useCurrentProfile();
  return profile ? <ProfilePreview profileId={profile.id} state={state} /> : <PreviewBox state={state} style={null} />;
}

function ProfilePreview({ profileId, state }: { profileId: number; state: ItemState }) {
  return <PreviewBox state={state} style={useStyle(profileId) ?? null} />;
}

function PreviewBox({ state, style }: { state: ItemState; style: Style | null }) {
  const appDataDir = useAppDataDir();
  const border = style?.itemBorder ? style.itemBorder * 2 : null;
  return (
    <div
      className="state-preview"
      style={boardBackground(style, appDataDir, PREVIEW_WIDTH)}
      data-testid="state-preview"
    >
      <div className="state-preview-tile">
        <GridItem
          text={state.title?.value}
          textColor={state.title?.color}
          textAlign={state.title?.align}
          textSize={state.title?.size}
          background={state.color?.value ?? style?.itemBackgroundColor}
          iconSrc={fileAddress(state.icon?.path, appDataDir)}
          iconSize={state.icon?.scale}
          iconColor={state.icon?.color}
          borderRadius={style?.itemBorderRadius}
          borderWidth={border}
          borderColor={style?.itemBorderColor}
        />
      </div>
    </div>
  );
}
