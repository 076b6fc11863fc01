// Menus drawn in the page, opened from a button.
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check } from "lucide-react";
import type { ReactNode, Ref } from "react";

export function MenuButton({
  label,
  title,
  trigger,
  children,
  align = "start",
  triggerRef,
}: {
  // The button's accessible name.
  label: string;
  // The menu's heading.
  title: string;
  trigger: ReactNode;
  children: ReactNode;
  align?: "start" | "end";
  triggerRef?: Ref<HTMLButtonElement>;
}) {
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger asChild>
        <button type="button" className="btn btn-outline" aria-label={label} ref={triggerRef}>
          {trigger}
        </button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu" align={align} sideOffset={4} aria-label={title}>
          <Menu.Label className="menu-label">{title}</Menu.Label>
          {children}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function MenuEntry({
  children,
  onSelect,
  disabled,
  checked,
}: {
  children: ReactNode;
  onSelect?(): void;
  disabled?: boolean;
  // Shows a check mark column; true draws the mark.
  checked?: boolean;
}) {
  return (
    <Menu.Item className="menu-item" disabled={disabled} onSelect={() => onSelect?.()}>
      {checked !== undefined ? (
        <span className="menu-check">{checked ? <Check size={14} aria-label="Current" /> : null}</span>
      ) : null}
      {children}
    </Menu.Item>
  );
}

// A small icon entry beside another one in a row; choosing it closes the menu first.
export function MenuIconEntry({ label, onSelect, children }: { label: string; onSelect(): void; children: ReactNode }) {
  return (
    <Menu.Item className="menu-icon-button" aria-label={label} onSelect={onSelect}>
      {children}
    </Menu.Item>
  );
}

export function MenuSeparator() {
  return <Menu.Separator className="menu-separator" />;
}

export function OnlineDot({ online }: { online: boolean }) {
  return (
    <span
      className={`online-dot${online ? " online" : ""}`}
      role="img"
      aria-label={online ? "Online" : "Offline"}
    />
  );
}
