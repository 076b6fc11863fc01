// The form of one state: preview, title, colour, icon and scale.
import * as Popover from "@radix-ui/react-popover";
import * as Slider from "@radix-ui/react-slider";
import {
  AlignVerticalJustifyCenter,
  AlignVerticalJustifyEnd,
  AlignVerticalJustifyStart,
  ChevronDown,
  ChevronUp,
  Eraser,
  Palette,
  Type,
} from "lucide-react";
import { useState } from "react";

import { ColorPicker, ColorSwatch } from "../ui/ColorPicker";
import { Select } from "../ui/controls";
import { IconPicker } from "./IconPicker";
import { useRenderLog } from "../ui/renderLog";
import { clampSize, colorOf, iconOf, titleOf } from "./model";
import { StatePreview } from "./StatePreview";
import { useEditItemFormStore } from "./store";
import type { ItemState, TextAlign } from "./types";

export function StateForm({ index }: { index: number }) {
  useRenderLog("StateForm");
  const state = useEditItemFormStore((store) => store.item.states[index]);
  const update = useEditItemFormStore((store) => store.update);
  const change = (edit: (draft: ItemState) => void) =>
    update((item) => {
      edit(item.states[index] as ItemState);
    });
  if (!state) return null;

  return (
    <div className="state-form">
      <StatePreview state={state} />
      <div className="state-field">
        <label htmlFor={`state-text-${state.uuid}`}>Text</label>
        <div className="state-field-row">
          <input
            id={`state-text-${state.uuid}`}
            className="input"
            value={state.title?.value ?? ""}
            onChange={(event) => {
              const value = event.target.value;
              change((draft) => {
                titleOf(draft).value = value;
              });
            }}
          />
          <TitleOptions state={state} change={change} />
          <ColorPicker
            value={state.title?.color}
            align="end"
            onChange={(color) =>
              change((draft) => {
                titleOf(draft).color = color;
              })
            }
          >
            <button type="button" className="btn btn-outline btn-sm icon-button" aria-label="Text color">
              <Palette size={14} />
            </button>
          </ColorPicker>
        </div>
      </div>
      <div className="state-field">
        <span className="state-field-label">Color</span>
        <div className="state-field-row">
          <ColorPicker
            value={state.color?.value}
            onChange={(color) =>
              change((draft) => {
                colorOf(draft).value = color;
              })
            }
          >
            <ColorSwatch fill={state.color?.value} label="Tile color" />
          </ColorPicker>
          <button
            type="button"
            className="btn btn-ghost btn-sm icon-button"
            aria-label="Clear color"
            onClick={() =>
              change((draft) => {
                colorOf(draft).value = null;
              })
            }
          >
            <Eraser size={14} />
          </button>
        </div>
      </div>
      <div className="state-field">
        <span className="state-field-label">Icon</span>
        <div className="state-field-row">
          <IconPicker
            color={state.icon?.color}
            onSelect={(path) =>
              change((draft) => {
                iconOf(draft).path = path;
              })
            }
          />
          <ColorPicker
            value={state.icon?.color}
            onChange={(color) =>
              change((draft) => {
                iconOf(draft).color = color;
              })
            }
          >
            <ColorSwatch fill={state.icon?.color} label="Icon color" />
          </ColorPicker>
          <button
            type="button"
            className="btn btn-ghost btn-sm icon-button"
            aria-label="Clear icon"
            onClick={() =>
              change((draft) => {
                iconOf(draft).path = "";
              })
            }
          >
            <Eraser size={14} />
          </button>
        </div>
      </div>
      <div className="state-field">
        <span className="state-field-label">Scale</span>
        <Slider.Root
          className="scale-slider"
          min={50}
          max={100}
          step={25}
          value={[state.icon?.scale ?? 100]}
          onValueChange={([scale]) =>
            change((draft) => {
              iconOf(draft).scale = scale;
            })
          }
        >
          <Slider.Track className="scale-slider-track">
            <Slider.Range className="scale-slider-range" />
          </Slider.Track>
          <Slider.Thumb className="scale-slider-thumb" aria-label="Icon scale" />
        </Slider.Root>
      </div>
    </div>
  );
}

const ALIGNMENTS: { align: TextAlign; label: string; Icon: typeof AlignVerticalJustifyStart }[] = [
  { align: "top", label: "Align top", Icon: AlignVerticalJustifyStart },
  { align: "middle", label: "Align middle", Icon: AlignVerticalJustifyCenter },
  { align: "bottom", label: "Align bottom", Icon: AlignVerticalJustifyEnd },
];

function TitleOptions({ state, change }: { state: ItemState; change(edit: (draft: ItemState) => void): void }) {
  useRenderLog("TitleOptions");
  const size = state.title?.size ?? 4;
  const align = state.title?.align ?? "bottom";
  const setSize = (value: number) =>
    change((draft) => {
      titleOf(draft).size = value;
    });
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <button type="button" className="btn btn-outline btn-sm icon-button" aria-label="Title options">
          <Type size={14} />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="title-options" align="end" sideOffset={6} aria-label="Title options">
          <div className="title-option">
            <span>Font</span>
            <Select
              value={state.title?.font ?? "Arial"}
              onChange={(font) =>
                change((draft) => {
                  titleOf(draft).font = font;
                })
              }
              choices={[
                { value: "Arial", label: "Arial" },
                { value: "Tahoma", label: "Tahoma" },
              ]}
              width="8rem"
              label="Font"
            />
          </div>
          <div className="title-option">
            <span>Alignment</span>
            <div className="inline">
              {ALIGNMENTS.map(({ align: value, label, Icon }) => (
                <button
                  key={value}
                  type="button"
                  className="btn btn-outline btn-sm icon-button"
                  aria-label={label}
                  disabled={value === align}
                  onClick={() =>
                    change((draft) => {
                      titleOf(draft).align = value;
                    })
                  }
                >
                  <Icon size={14} />
                </button>
              ))}
            </div>
          </div>
          <div className="title-option">
            <span>Size</span>
            <SizeBox size={size} onChange={setSize} />
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

// A number box that keeps what is typed until it leaves; the stored size is always a whole number
// from 1 to 12.
function SizeBox({ size, onChange }: { size: number; onChange(value: number): void }) {
  const [text, setText] = useState(String(size));
  const step = (by: number) => {
    const next = clampSize(size + by, size);
    setText(String(next));
    onChange(next);
  };
  return (
    <div className="inline size-box">
      <input
        className="input"
        type="number"
        aria-label="Title size"
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          const next = clampSize(event.target.value, size);
          if (next !== size) onChange(next);
        }}
        onBlur={() => setText(String(size))}
      />
      <div className="size-steps">
        <button type="button" className="btn btn-ghost btn-sm" aria-label="Larger" onClick={() => step(1)}>
          <ChevronUp size={12} />
        </button>
        <button type="button" className="btn btn-ghost btn-sm" aria-label="Smaller" onClick={() => step(-1)}>
          <ChevronDown size={12} />
        </button>
      </div>
    </div>
  );
}
