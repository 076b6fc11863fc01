// The item a new folder starts with: a "Back" tile at the top left whose press opens the board
// the folder was made from.
import { nanoid } from "nanoid";

import type { ItemRecord, TriggerType } from "../ipc/commandClient";

function uuid(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : nanoid();
}

const INPUTS: TriggerType[] = ["press", "release", "hold", "repeat"];

export function backItem(boardId: number, returnTo: string): ItemRecord {
  return {
    id: null,
    boardId,
    row: 0,
    col: 0,
    states: [
      {
        id: null,
        uuid: uuid(),
        name: "State 1",
        title: { font: "Arial", value: "Back", align: "bottom", color: "#ffffff", size: 4 },
        icon: { id: null, path: "", version: 0, color: "#ffffff", scale: 100, mode: null },
        color: null,
      },
    ],
    triggers: INPUTS.map((type) => ({
      id: null,
      type,
      actions:
        type === "press"
          ? [
              {
                id: null,
                uuid: uuid(),
                type: "open-board",
                group: "system",
                settings: JSON.stringify({ boardUuid: returnTo }),
                enabled: true,
                children: {},
              },
            ]
          : [],
    })),
    events: [],
  };
}
