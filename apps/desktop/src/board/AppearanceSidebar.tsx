// The appearance sidebar: the current profile's layout and style, saved on every change.
import { useQueryClient } from "@tanstack/react-query";
import { Eraser, ImageUp } from "lucide-react";
import { Suspense, useEffect, useRef, useState } from "react";
import { z } from "zod";

import { useCommandClient } from "../app/environment";
import { useProfileLayout, useProfileStyle } from "../item/queries";
import type { Layout, Style } from "../item/types";
import { ColorPicker, ColorSwatch } from "../ui/ColorPicker";
import { Button, Select, Spinner } from "../ui/controls";
import { useRenderLog } from "../ui/renderLog";
import { openFile } from "./fileDialogs";
import { useAppDataDir } from "./queries";
import { fileAddress } from "./rules";
import "../ui/pickers.css";
import { queryKeys } from "../app/queryKeys";
import "./appearance.css";

// What the grid draws while a value is not set; the sidebar shows these so it matches the grid.
export const DRAWN_DEFAULTS = {
  rows: 3,
  cols: 5,
  spacing: 2,
  itemBorder: 1,
  itemBorderRadius: 2,
  itemBorderColor: "#222",
  itemBackgroundColor: "#444",
} as const;

const IMAGE_FILTER = { name: "Image", extensions: ["png", "jpg", "jpeg", "webp", "gif"] };

const count = z.number().int().min(0).nullable();
const text = z.string().nullable();

export const boardSettingsSchema = z.object({
  layout: z.object({ rows: count, cols: count }),
  style: z.object({
    spacing: count,
    itemBorder: count,
    itemBorderColor: text,
    itemBorderRadius: count,
    itemBackgroundColor: text,
    itemBackgroundImage: text,
    backgroundColor: text,
    backgroundImage: text,
  }),
});

export type BoardSettings = z.infer<typeof boardSettingsSchema>;

export function formValues(layout: Layout | null, style: Style | null): BoardSettings {
  return {
    layout: { rows: layout?.rows ?? null, cols: layout?.cols ?? null },
    style: {
      spacing: style?.spacing ?? null,
      itemBorder: style?.itemBorder ?? null,
      itemBorderColor: style?.itemBorderColor ?? null,
      itemBorderRadius: style?.itemBorderRadius ?? null,
      itemBackgroundColor: style?.itemBackgroundColor ?? null,
      itemBackgroundImage: style?.itemBackgroundImage ?? null,
      backgroundColor: style?.backgroundColor ?? null,
      backgroundImage: style?.backgroundImage ?? null,
    },
  };
}

// The panel at the right edge of the board view: 300 pixels wide while `open`, else 0. It stays
// mounted while closed, so the form keeps following the profile.
export function AppearanceSidebar({ open, profileId }: { open: boolean; profileId: number }) {
  return (
    <aside className="appearance-sidebar" style={{ width: open ? 300 : 0 }} aria-hidden={!open} aria-label="Appearance">
      <div className="appearance-sidebar-inner">
        <div className="appearance-sidebar-header" role="tablist" aria-label="Sidebar">
          {["Buttons", "Appearance", "Widgets"].map((label) => (
            <button
              key={label}
              type="button"
              role="tab"
              className={`item-tab${label === "Appearance" ? " active" : ""}`}
              aria-selected={label === "Appearance"}
              tabIndex={open ? 0 : -1}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="appearance-sidebar-body">
          <Suspense fallback={<Spinner label="Loading appearance" />}>
            <BoardSettingsForm key={profileId} profileId={profileId} />
          </Suspense>
        </div>
      </div>
    </aside>
  );
}

const numbers = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, index) => ({ value: String(from + index), label: String(from + index) }));

export function BoardSettingsForm({ profileId }: { profileId: number }) {
  useRenderLog("BoardSettingsForm");
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const layout = useProfileLayout(profileId);
  const style = useProfileStyle(profileId);
  const loaded = formValues(layout, style);
  const [values, setValues] = useState(loaded);
  // Cached contents that change to something this form did not send (another profile's values, a
  // refetch) replace that part of the form; the echo of its own saves does not, so a later choice
  // is never overwritten by an earlier answer, and a failed save leaves the chosen value shown.
  const seen = useRef({ layout: JSON.stringify(loaded.layout), style: JSON.stringify(loaded.style) });
  const sent = useRef({ layout: new Set<string>(), style: new Set<string>() });
  const saves = useRef({ sent: 0, written: { layout: 0, style: 0 } });
  useEffect(() => {
    for (const part of ["layout", "style"] as const) {
      const next = JSON.stringify(loaded[part]);
      if (next === seen.current[part]) continue;
      seen.current[part] = next;
      if (!sent.current[part].has(next)) setValues((current) => ({ ...current, [part]: JSON.parse(next) }));
    }
  });

  const save = (next: BoardSettings) => {
    setValues(next);
    const checked = boardSettingsSchema.safeParse(next);
    if (!checked.success) return;
    const sentLayout: Layout = { profileId, rows: checked.data.layout.rows, cols: checked.data.layout.cols };
    const sentStyle: Style = { profileId, ...checked.data.style };
    sent.current.layout.add(JSON.stringify(checked.data.layout));
    sent.current.style.add(JSON.stringify(checked.data.style));
    const order = ++saves.current.sent;
    // The core stores the saves in the order they were sent; an answer that arrives after a newer
    // save's must not put the older value back into the cache.
    const keep = (part: "layout" | "style", value: Layout | Style) => {
      if (order <= saves.current.written[part]) return;
      saves.current.written[part] = order;
      queryClient.setQueryData(part === "layout" ? queryKeys.layout(profileId) : queryKeys.style(profileId), value);
    };
    void client.setLayout(sentLayout).then(
      () => keep("layout", sentLayout),
      () => undefined,
    );
    void client.setStyle(sentStyle).then(
      () => keep("style", sentStyle),
      () => undefined,
    );
  };
  const setLayoutField = (field: keyof BoardSettings["layout"], value: number | null) =>
    save({ ...values, layout: { ...values.layout, [field]: value } });
  const setStyleField = <K extends keyof BoardSettings["style"]>(field: K, value: BoardSettings["style"][K]) =>
    save({ ...values, style: { ...values.style, [field]: value } });

  const shown = (value: number | null, fallback: number) => String(value || value === 0 ? value : fallback);
  const { layout: form, style: look } = values;
  // A style number offered from 0 to `max`, showing the drawn default while unset.
  const styleNumber = (
    field: "spacing" | "itemBorder" | "itemBorderRadius",
    max: number,
    placeholder: string,
    label: string,
  ) => (
    <Select
      value={shown(look[field], DRAWN_DEFAULTS[field])}
      onChange={(value) => setStyleField(field, Number(value))}
      choices={numbers(0, max)}
      placeholder={placeholder}
      width="5rem"
      label={label}
    />
  );

  return (
    <div className="board-settings">
      <section>
        <h3>Layout</h3>
        <div className="board-settings-row">
          <Select
            value={form.rows ? String(form.rows) : String(DRAWN_DEFAULTS.rows)}
            onChange={(value) => setLayoutField("rows", Number(value))}
            choices={numbers(2, 8)}
            placeholder="Rows"
            width="5rem"
            label="Rows"
          />
          <span className="muted">×</span>
          <Select
            value={form.cols ? String(form.cols) : String(DRAWN_DEFAULTS.cols)}
            onChange={(value) => setLayoutField("cols", Number(value))}
            choices={numbers(2, 8)}
            placeholder="Columns"
            width="5rem"
            label="Columns"
          />
        </div>
        <label className="board-settings-field">
          <span>Spacing</span>
          {styleNumber("spacing", 6, "Spacing", "Spacing")}
        </label>
      </section>
      <section>
        <h3>Button</h3>
        <div className="board-settings-field">
          <span>Color</span>
          <Swatch
            label="Button color"
            value={look.itemBackgroundColor ?? DRAWN_DEFAULTS.itemBackgroundColor}
            onChange={(color) => setStyleField("itemBackgroundColor", color)}
          />
        </div>
        <div className="board-settings-field">
          <span>Border</span>
          {styleNumber("itemBorder", 4, "Border raduis", "Border")}
        </div>
        <div className="board-settings-field">
          <span>Border color</span>
          <Swatch
            label="Border color"
            value={look.itemBorderColor ?? DRAWN_DEFAULTS.itemBorderColor}
            onChange={(color) => setStyleField("itemBorderColor", color)}
          />
        </div>
        <div className="board-settings-field">
          <span>Border radius</span>
          {styleNumber("itemBorderRadius", 10, "Border raduis", "Border radius")}
        </div>
      </section>
      <section>
        <h3>Background</h3>
        <div className="board-settings-field">
          <span>Color</span>
          <Swatch
            label="Background color"
            value={look.backgroundColor}
            onChange={(color) => setStyleField("backgroundColor", color)}
          />
        </div>
        <div className="board-settings-field">
          <span>Image</span>
          <PictureUploader value={look.backgroundImage} onChange={(path) => setStyleField("backgroundImage", path)} />
        </div>
      </section>
    </div>
  );
}

function Swatch({ label, value, onChange }: { label: string; value: string | null; onChange(color: string): void }) {
  return (
    <ColorPicker value={value} onChange={onChange} align="end">
      <ColorSwatch fill={value} label={label} />
    </ColorPicker>
  );
}

function PictureUploader({ value, onChange }: { value: string | null; onChange(path: string | null): void }) {
  const client = useCommandClient();
  const [uploading, setUploading] = useState(false);
  const address = fileAddress(value, useAppDataDir());
  const choose = async () => {
    setUploading(true);
    try {
      const chosen = await openFile([IMAGE_FILTER]);
      if (chosen !== null) onChange(await client.uploadFile(chosen));
    } catch {
      // A failed upload leaves the field as it was.
    } finally {
      setUploading(false);
    }
  };
  return (
    <div className="picture-uploader">
      {value ? (
        <button type="button" className="picture-preview" aria-label="Background image" tabIndex={-1}>
          {address ? <img src={address} alt="" /> : null}
        </button>
      ) : null}
      <Button variant="secondary" size="sm" disabled={uploading} onClick={() => void choose()}>
        <ImageUp size={14} /> Select file
      </Button>
      <Button
        variant="ghost"
        size="sm"
        aria-label="Clear image"
        disabled={!value || uploading}
        onClick={() => onChange(null)}
      >
        <Eraser size={14} />
      </Button>
    </div>
  );
}
