// One tile as the remote surfaces draw it; the grid's cells and the item editor's preview use it.
import type { CSSProperties, ReactNode } from "react";

import { IconPicture } from "./IconPicture";
import "./board.css";

export { IconPicture } from "./IconPicture";

export type TextAlign = "top" | "middle" | "bottom";

export interface GridItemProps {
  // Title value; no text when absent.
  text?: string | null;
  textColor?: string | null;
  textAlign?: TextAlign | string | null;
  textSize?: number | null;
  // The picture's address (the file address rule, with or without a version).
  iconSrc?: string | null;
  iconColor?: string | null;
  // Percent of the tile's width and height.
  iconSize?: number | null;
  background?: string | null;
  borderWidth?: number | null;
  borderColor?: string | null;
  // In steps of 5 percent of the tile.
  borderRadius?: number | null;
  // A dragged cell is over this tile.
  dragOver?: boolean;
  children?: ReactNode;
}

const placement: Record<TextAlign, CSSProperties["justifyContent"]> = {
  top: "flex-start",
  middle: "center",
  bottom: "flex-end",
};

// Font size in percent of the tile's width: size 4 gives 18.
export function titleFontPercent(size: number): number {
  return 10 + (size * size) / 2;
}

export function GridItem({
  text,
  textColor,
  textAlign,
  textSize,
  iconSrc,
  iconColor,
  iconSize,
  background,
  borderWidth,
  borderColor,
  borderRadius,
  dragOver = false,
  children,
}: GridItemProps) {
  const size = textSize ?? 4;
  const align: TextAlign = textAlign === "top" || textAlign === "middle" ? textAlign : "bottom";
  const radius = `${(borderRadius ?? 2) * 5}%`;
  const scale = iconSize ?? 100;
  return (
    <div
      className="grid-item"
      style={{
        background: background ?? "#444",
        border: `${borderWidth ?? 0}px solid ${borderColor ?? "#222"}`,
        borderRadius: radius,
      }}
    >
      {iconSrc ? (
        <div className="grid-item-icon" style={{ width: `${scale}%`, height: `${scale}%` }}>
          <IconPicture address={iconSrc} color={iconColor} />
        </div>
      ) : null}
      {text ? (
        <div
          className="grid-item-text"
          style={{ inset: `${size}%`, justifyContent: placement[align], color: textColor ?? "#fff" }}
        >
          <span style={{ fontSize: `${titleFontPercent(size)}cqw`, lineHeight: 1 }}>{text}</span>
        </div>
      ) : null}
      <div className={`grid-item-overlay${dragOver ? " drag-over" : ""}`} style={{ borderRadius: radius }} />
      {children}
    </div>
  );
}
