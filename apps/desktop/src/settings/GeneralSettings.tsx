// The General section: server port, tray and connection policy, saved 400 ms after the last change.
import { zodResolver } from "@hookform/resolvers/zod";
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { Controller, useForm } from "react-hook-form";
import { z } from "zod/mini";

import { useSettings } from "../app/queries";
import { useCommandClient } from "../app/environment";
import type { ConnectionPolicy, Settings } from "../ipc/commandClient";
import { Button, Select, Switch } from "../ui/controls";
import { useRenderLog } from "../ui/renderLog";
import { queryKeys } from "../app/queryKeys";

export const AUTOSAVE_DELAY_MS = 400;

const portRange = "Port must be between 1 and 65535";

export const settingsSchema = z.object({
  port: z
    .number({ error: "Enter a valid port number" })
    .check(
      z.refine((port) => Number.isInteger(port), "Port must be a whole number"),
      z.refine((port) => !Number.isInteger(port) || (port >= 1 && port <= 65535), portRange),
    ),
  tray: z.boolean(),
  connectionPolicy: z.enum(["AllowAll", "AskFirst", "BlockAll"]),
});

interface FormValues {
  port: number;
  tray: boolean;
  connectionPolicy: ConnectionPolicy;
}

const policies = [
  { value: "AllowAll", label: "Allow all new clients automatically" },
  { value: "AskFirst", label: "Ask before connecting" },
  { value: "BlockAll", label: "Block all new clients" },
] as const;

export function GeneralSettings() {
  useRenderLog("GeneralSettings");
  const settings = useSettings();
  const client = useCommandClient();
  const queryClient = useQueryClient();
  const [restartHint, setRestartHint] = useState(false);
  const [startAtLogin, setStartAtLogin] = useState(false);
  const form = useForm<FormValues>({
    defaultValues: settings,
    resolver: zodResolver(settingsSchema),
    mode: "onSubmit",
    reValidateMode: "onSubmit",
  });
  const { control, register, watch, trigger, getValues, setError, clearErrors, formState } = form;
  // The port of the settings as last loaded or saved.
  const savedPort = useRef(settings.port);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const save = async () => {
    if (!(await trigger())) return;
    const values = getValues();
    try {
      if (values.port !== savedPort.current) {
        const available = await client.isPortAvailable(values.port);
        if (!available) {
          setError("port", { type: "unavailable", message: "The server cannot bind to this port. Choose another one." });
          return;
        }
        clearErrors("port");
        setRestartHint(true);
      }
      const next: Settings = { port: values.port, tray: values.tray, connectionPolicy: values.connectionPolicy };
      await client.setSettings(next);
      savedPort.current = next.port;
      await queryClient.invalidateQueries({ queryKey: queryKeys.settings });
    } catch {
      // Left unsaved; the next change tries again.
    }
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  useEffect(() => {
    const subscription = watch(() => {
      if (timer.current) clearTimeout(timer.current);
      // Leaving the section does not cancel a save already scheduled.
      timer.current = setTimeout(() => {
        timer.current = null;
        void saveRef.current();
      }, AUTOSAVE_DELAY_MS);
    });
    return () => subscription.unsubscribe();
  }, [watch]);

  const portError = formState.errors.port?.message;
  return (
    <form className="settings-form" onSubmit={(event) => event.preventDefault()} noValidate>
      <section className="settings-group">
        <h3>Server</h3>
        <div className="field-row">
          <div className="field-text">
            <label htmlFor="settings-port">Port</label>
            <p className="help">
              Port the local server listens on for client connections. <br />
              Restart the app to apply changes.
            </p>
          </div>
          <div className="field-control">
            <div className="inline">
              <input
                id="settings-port"
                className="input"
                style={{ width: "10rem" }}
                type="number"
                aria-invalid={portError ? true : undefined}
                {...register("port", { valueAsNumber: true })}
              />
              {restartHint ? (
                <Button variant="secondary" onClick={() => void client.restart().catch(() => undefined)}>
                  Restart App
                </Button>
              ) : null}
            </div>
            {portError ? (
              <p className="field-error" role="alert">
                {portError}
              </p>
            ) : null}
          </div>
        </div>
      </section>
      <section className="settings-group">
        <h3>App preferences</h3>
        <div className="field-row">
          <div className="field-text">
            <label>Start at login</label>
          </div>
          <div className="field-control">
            <Switch checked={startAtLogin} onChange={setStartAtLogin} label="Start at login" />
          </div>
        </div>
        <div className="field-row">
          <div className="field-text">
            <label>Hide to system tray on close</label>
            <p className="help">Keep the app running in the system tray instead of quitting when the window is closed.</p>
          </div>
          <div className="field-control">
            <Controller
              control={control}
              name="tray"
              render={({ field }) => (
                <Switch checked={field.value} onChange={field.onChange} label="Hide to system tray on close" />
              )}
            />
          </div>
        </div>
        <div className="field-row">
          <div className="field-text">
            <label>Client connection policy</label>
            <p className="help">Controls how new devices are accepted when they connect for the first time.</p>
          </div>
          <div className="field-control">
            <Controller
              control={control}
              name="connectionPolicy"
              render={({ field }) => (
                <Select
                  value={field.value}
                  onChange={field.onChange}
                  choices={policies}
                  width="16rem"
                  label="Client connection policy"
                />
              )}
            />
          </div>
        </div>
      </section>
    </form>
  );
}
