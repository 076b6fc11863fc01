// The page's small set of styled controls over Radix primitives.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import * as SelectPrimitive from "@radix-ui/react-select";
import * as SwitchPrimitive from "@radix-ui/react-switch";
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import { Check, ChevronDown, LoaderCircle, X } from "lucide-react";
import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";

import { useReturnFocus } from "./returnFocus";

type Variant = "primary" | "secondary" | "destructive" | "ghost" | "outline";

export function Button({
  variant = "primary",
  size,
  className,
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: Variant; size?: "sm"; ref?: Ref<HTMLButtonElement> }) {
  const classes = ["btn", `btn-${variant}`, size === "sm" ? "btn-sm" : "", className ?? ""];
  return <button type="button" className={classes.filter(Boolean).join(" ")} {...props} />;
}

// A name the user gave: one line, cut with an ellipsis where its box ends, the whole name as its
// tooltip. Names have no length limit, so every place that shows one keeps it in its box.
export function Name({ children, className }: { children: string; className?: string }) {
  return (
    <span className={className ? `name ${className}` : "name"} title={children}>
      {children}
    </span>
  );
}

export function Badge({
  tone = "secondary",
  children,
  className,
}: {
  tone?: "secondary" | "destructive" | "outline";
  children: ReactNode;
  className?: string;
}) {
  return <span className={`badge badge-${tone} ${className ?? ""}`}>{children}</span>;
}

export function Spinner({ size = 16, label }: { size?: number; label?: string }) {
  return <LoaderCircle className="spin" size={size} aria-label={label} role={label ? "status" : undefined} />;
}

export function Dialog({
  open,
  onOpenChange,
  title,
  description,
  children,
  footer,
  locked,
  closable,
  className,
  onEscapeKeyDown,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  // A locked dialog closes only through its own buttons.
  locked?: boolean;
  // Shows a close button in the corner.
  closable?: boolean;
  className?: string;
  // Runs before the dialog closes on Escape; preventing the event keeps it open.
  onEscapeKeyDown?(event: KeyboardEvent): void;
}) {
  const hold = (event: Event) => {
    if (locked) event.preventDefault();
  };
  const returnFocus = useReturnFocus(open);
  return (
    <DialogPrimitive.Root open={open} onOpenChange={onOpenChange}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="dialog-overlay" />
        <DialogPrimitive.Content
          className={`dialog ${className ?? ""}`}
          onCloseAutoFocus={returnFocus}
          onEscapeKeyDown={(event) => {
            hold(event);
            onEscapeKeyDown?.(event);
          }}
          onPointerDownOutside={hold}
          onInteractOutside={hold}
        >
          <DialogPrimitive.Title className="dialog-title">{title}</DialogPrimitive.Title>
          {description !== undefined ? (
            <DialogPrimitive.Description className="dialog-description" asChild>
              <div>{description}</div>
            </DialogPrimitive.Description>
          ) : (
            <DialogPrimitive.Description className="sr-only">{title}</DialogPrimitive.Description>
          )}
          {children}
          {footer ? <div className="dialog-footer">{footer}</div> : null}
          {closable ? (
            <DialogPrimitive.Close className="dialog-close" aria-label="Close">
              <X size={16} />
            </DialogPrimitive.Close>
          ) : null}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

export interface Choice<T extends string> {
  value: T;
  label: string;
}

export function Select<T extends string>({
  value,
  onChange,
  choices,
  placeholder,
  width,
  label,
}: {
  value: T | undefined;
  onChange(value: T): void;
  choices: readonly Choice<T>[];
  placeholder?: string;
  // At least this wide; a longer label widens the list rather than being cut.
  width: string;
  label?: string;
}) {
  return (
    <SelectPrimitive.Root value={value} onValueChange={(next) => onChange(next as T)}>
      <SelectPrimitive.Trigger className="select-trigger" style={{ minWidth: width }} aria-label={label}>
        <SelectPrimitive.Value placeholder={placeholder} />
        <SelectPrimitive.Icon>
          <ChevronDown size={14} />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content className="select-content" position="popper" sideOffset={4}>
          <SelectPrimitive.Viewport>
            {choices.map((choice) => (
              <SelectPrimitive.Item key={choice.value} value={choice.value} className="select-item" title={choice.label}>
                <SelectPrimitive.ItemText>{choice.label}</SelectPrimitive.ItemText>
                <SelectPrimitive.ItemIndicator className="select-check">
                  <Check size={14} />
                </SelectPrimitive.ItemIndicator>
              </SelectPrimitive.Item>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}

export function Switch({
  checked,
  onChange,
  label,
}: {
  checked: boolean;
  onChange(checked: boolean): void;
  label: string;
}) {
  return (
    <SwitchPrimitive.Root className="switch" checked={checked} onCheckedChange={onChange} aria-label={label}>
      <SwitchPrimitive.Thumb className="switch-thumb" />
    </SwitchPrimitive.Root>
  );
}

export function Tooltip({ text, children }: { text: string; children: ReactNode }) {
  return (
    <TooltipPrimitive.Root>
      <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
      <TooltipPrimitive.Portal>
        <TooltipPrimitive.Content className="tooltip" sideOffset={4}>
          {text}
        </TooltipPrimitive.Content>
      </TooltipPrimitive.Portal>
    </TooltipPrimitive.Root>
  );
}

export const TooltipProvider = TooltipPrimitive.Provider;
