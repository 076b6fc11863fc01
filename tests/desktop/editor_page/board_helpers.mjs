// Helpers of the board view's end-to-end run: items as the editor saves them, a web client on the
// LAN route, and a small picture.
import { randomUUID } from "node:crypto";
import { deflateSync as zlibDeflate } from "node:zlib";

export function state(title, extra = {}) {
  return {
    id: null,
    uuid: randomUUID(),
    name: "State",
    title: { font: "Arial", value: title, align: "bottom", color: "#ffffff", size: 4 },
    icon: { id: null, path: "", version: 0, color: "#ffffff", scale: 100, mode: null },
    color: null,
    ...extra,
  };
}

// An item at a cell; `press` is the press trigger's action list.
export function item(boardId, row, col, states, press = []) {
  return {
    id: null,
    boardId,
    row,
    col,
    states,
    triggers: ["press", "release", "hold", "repeat"].map((type) => ({ id: null, type, actions: type === "press" ? press : [] })),
    events: [],
  };
}

export const nextState = () => ({
  id: null, uuid: randomUUID(), type: "next-state", group: "system", settings: null, enabled: true, children: {},
});

// A registered client on the LAN route; `press` sends a press of an item.
export function webClient(port, name, uuid) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ws/client`);
  const client = { messages: [], closed: false, socket };
  socket.onmessage = (message) => client.messages.push(String(message.data));
  socket.onclose = () => (client.closed = true);
  client.opened = new Promise((resolve) => {
    socket.onopen = () => {
      socket.send(JSON.stringify({ type: "event", event: { event: "clientRegister", payload: { name, clientUuid: uuid } } }));
      resolve();
    };
  });
  client.press = (itemId) => socket.send(JSON.stringify({ type: "event", event: { event: "press", payload: itemId } }));
  return client;
}

// A 16 x 16 PNG of one colour.
export function png(red, green, blue) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const size = 16;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 2;
  const rows = Buffer.alloc(size * (1 + size * 3));
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) rows.set([red, green, blue], y * (1 + size * 3) + 1 + x * 3);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", zlibDeflate(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

