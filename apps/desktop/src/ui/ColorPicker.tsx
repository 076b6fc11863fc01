// The colour picker: a modal popover over a saturation/value field, hue and alpha sliders and
// presets. It reports "rgba(R,G,B,A)" texts, at most one per 100 ms.
import * as Popover from "@radix-ui/react-popover";
import * as Slider from "@radix-ui/react-slider";
import {
  useEffect,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";

import { formatColor, hsvToRgb, parseColor, PRESETS, type Hsva } from "./color";
import "./pickers.css";

const FIELD_WIDTH = 200;
const FIELD_HEIGHT = 120;
const REPORT_WAIT_MS = 100;

export function ColorPicker({
  value,
  onChange,
  align = "center",
  children,
}: {
  value: string | null | undefined;
  onChange(color: string): void;
  align?: "start" | "center" | "end";
  // The trigger button.
  children: ReactNode;
}) {
  return (
    <Popover.Root modal>
      <Popover.Trigger asChild>{children}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="color-picker" align={align} sideOffset={6} aria-label="Color picker">
          <ColorPickerBody initial={value} onChange={onChange} />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

// Holds the colour while the popover is open; starts from the given text each time it opens.
function ColorPickerBody({ initial, onChange }: { initial: string | null | undefined; onChange(color: string): void }) {
  const [color, setColor] = useState<Hsva>(() => parseColor(initial));
  const report = useThrottledReport(onChange);
  const change = (next: Hsva) => {
    setColor(next);
    report(formatColor(next));
  };
  const text = formatColor(color);
  const pure = formatColor({ h: color.h, s: 100, v: 100, a: 1 });
  const { r, g, b } = hsvToRgb(color);

  return (
    <div className="color-picker-body">
      <SaturationField color={color} hueColor={pure} onChange={change} />
      <div className="color-picker-row">
        <div className="color-picker-swatch checkerboard" aria-label="Current color" data-color={text}>
          <span style={{ background: text }} />
        </div>
        <div className="color-picker-sliders">
          <Slider.Root
            className="color-slider hue-track"
            min={0}
            max={360}
            step={1}
            value={[Math.round(color.h)]}
            onValueChange={([h]) => change({ ...color, h })}
          >
            <Slider.Track className="color-slider-track" />
            <Slider.Thumb className="color-slider-thumb" aria-label="Hue" />
          </Slider.Root>
          <Slider.Root
            className="color-slider checkerboard"
            min={0}
            max={1}
            step={0.001}
            value={[color.a]}
            onValueChange={([a]) => change({ ...color, a })}
          >
            <Slider.Track
              className="color-slider-track"
              style={{ background: `linear-gradient(to right, rgba(${r},${g},${b},0), rgba(${r},${g},${b},1))` }}
            />
            <Slider.Thumb className="color-slider-thumb" aria-label="Alpha" />
          </Slider.Root>
        </div>
      </div>
      <div className="color-presets">
        {PRESETS.map((preset) => (
          <button
            key={preset}
            type="button"
            aria-label={preset}
            className={`color-preset${preset === text ? " selected" : ""}`}
            style={{ background: preset }}
            onClick={() => change(parseColor(preset))}
          />
        ))}
      </div>
    </div>
  );
}

function SaturationField({
  color,
  hueColor,
  onChange,
}: {
  color: Hsva;
  hueColor: string;
  onChange(color: Hsva): void;
}) {
  const field = useRef<HTMLDivElement>(null);
  // The latest colour for the window listeners of one press.
  const latest = useRef(color);
  latest.current = color;

  const apply = (clientX: number, clientY: number) => {
    const box = field.current?.getBoundingClientRect();
    if (!box) return;
    const width = box.width || FIELD_WIDTH;
    const height = box.height || FIELD_HEIGHT;
    const x = Math.min(Math.max(clientX - box.left, 0), width);
    const y = Math.min(Math.max(clientY - box.top, 0), height);
    onChange({ ...latest.current, s: Math.round((x / width) * 100), v: Math.round(100 - (y / height) * 100) });
  };

  const press = (event: ReactMouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    apply(event.clientX, event.clientY);
    const move = (moved: MouseEvent) => apply(moved.clientX, moved.clientY);
    const release = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", release);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", release);
  };

  return (
    <div
      ref={field}
      className="saturation-field"
      role="presentation"
      aria-label="Saturation and value"
      style={{ width: FIELD_WIDTH, height: FIELD_HEIGHT, background: hueColor }}
      onMouseDown={press}
    >
      <div className="saturation-white" />
      <div className="saturation-black" />
      <span
        className="saturation-marker"
        style={{ left: `${color.s}%`, top: `${100 - color.v}%`, background: formatColor({ ...color, a: 1 }) }}
      />
    </div>
  );
}

// The first change of a burst starts the wait; the latest text of the burst is reported.
function useThrottledReport(onChange: (color: string) => void): (color: string) => void {
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const callback = useRef(onChange);
  callback.current = onChange;
  useEffect(
    () => () => {
      // A change still waiting when the picker closes is not lost.
      if (timer.current !== null) {
        clearTimeout(timer.current);
        if (pending.current !== null) callback.current(pending.current);
      }
    },
    [],
  );
  return (color: string) => {
    pending.current = color;
    if (timer.current !== null) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      const text = pending.current;
      pending.current = null;
      if (text !== null) callback.current(text);
    }, REPORT_WAIT_MS);
  };
}

// A square button showing a colour over a checkerboard, for triggering the picker.
export function ColorSwatch({
  fill,
  label,
  ...props
}: { fill: string | null | undefined; label: string } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type="button" className="color-swatch checkerboard" aria-label={label} data-color={fill ?? ""} {...props}>
      <span style={{ background: fill ?? "transparent" }} />
    </button>
  );
}
