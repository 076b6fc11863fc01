// The board view's small dialogs: a one-field name form and a confirmation.
import { zodResolver } from "@hookform/resolvers/zod";
import { useState, type ReactNode } from "react";
import { useForm } from "react-hook-form";
import { z } from "zod";

import { Button, Dialog } from "../ui/controls";

const nameSchema = z.object({ name: z.string().min(1) });

// The dialog's form is made when it opens, so a reopened dialog starts from its initial value.
export function NameDialog(props: {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: string;
  description: string;
  label: string;
  initial: string;
  onSave(name: string): Promise<void> | void;
}) {
  return (
    <Dialog open={props.open} onOpenChange={props.onOpenChange} title={props.title} description={props.description}>
      {props.open ? <NameForm {...props} /> : null}
    </Dialog>
  );
}

function NameForm({
  label,
  initial,
  onSave,
  onOpenChange,
}: {
  label: string;
  initial: string;
  onSave(name: string): Promise<void> | void;
  onOpenChange(open: boolean): void;
}) {
  const form = useForm<{ name: string }>({ resolver: zodResolver(nameSchema), defaultValues: { name: initial } });
  const [running, setRunning] = useState(false);
  const submit = form.handleSubmit(async ({ name }) => {
    setRunning(true);
    try {
      await onSave(name);
    } catch {
      // The dialog stays open with what was typed.
    } finally {
      setRunning(false);
    }
  });
  const error = form.formState.errors.name?.message;
  return (
    <form onSubmit={submit} className="bv-form">
      <label className="bv-field">
        <span>{label}</span>
        <input
          {...form.register("name")}
          placeholder={label}
          autoComplete="off"
          aria-invalid={error ? true : undefined}
        />
        {error ? <span className="bv-field-error">{error}</span> : null}
      </label>
      <div className="dialog-footer">
        <Button variant="outline" onClick={() => onOpenChange(false)}>
          Cancel
        </Button>
        <Button type="submit" disabled={running}>
          Save
        </Button>
      </div>
    </form>
  );
}

export function ConfirmDialog({
  open,
  onOpenChange,
  title,
  text,
  confirm = "Delete",
  destructive,
  busy,
  onConfirm,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: string;
  text: ReactNode;
  confirm?: string;
  destructive?: boolean;
  busy?: boolean;
  onConfirm(): void;
}) {
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={title}
      description={text}
      footer={
        <>
          <Button variant="outline" disabled={busy} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button variant={destructive ? "destructive" : "primary"} disabled={busy} onClick={onConfirm}>
            {confirm}
          </Button>
        </>
      }
    />
  );
}
