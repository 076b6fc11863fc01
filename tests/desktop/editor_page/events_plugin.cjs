// A fixture plugin for the events flows (copied as its index.js). It speaks WebSocket on the
// plugin route by hand (Node 20 has no client of its own), emits its "ping" event with the
// payload of each "emit.json" dropped into its folder, and writes every "trigger" request it gets
// to "triggers.log", one JSON line each, before answering it.
const fs = require('fs');
const net = require('net');
const path = require('path');
const crypto = require('crypto');

const url = new URL(process.env.QUORVANE_WS_URL);
const socket = net.connect(Number(url.port), '127.0.0.1');
const emitFile = path.join(__dirname, 'emit.json');
const triggerLog = path.join(__dirname, 'triggers.log');
let buffer = Buffer.alloc(0);
let upgraded = false;

socket.on('connect', () => {
  socket.write(
    `GET ${url.pathname} HTTP/1.1\r\nHost: ${url.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n` +
      `Sec-WebSocket-Protocol: quorvane-plugin-v${process.env.QUORVANE_API_VERSION}, ` +
      `${process.env.QUORVANE_PLUGIN_TOKEN}\r\n\r\n`,
  );
});
socket.on('error', (error) => console.error('socket ' + error.message));
socket.on('close', () => process.exit(0));

function frame(opcode, payload) {
  let header;
  if (payload.length < 126) {
    header = Buffer.from([0x80 | opcode, 0x80 | payload.length]);
  } else {
    header = Buffer.alloc(4);
    header[0] = 0x80 | opcode;
    header[1] = 0x80 | 126;
    header.writeUInt16BE(payload.length, 2);
  }
  const mask = crypto.randomBytes(4);
  const masked = Buffer.alloc(payload.length);
  for (let i = 0; i < payload.length; i++) masked[i] = payload[i] ^ mask[i % 4];
  socket.write(Buffer.concat([header, mask, masked]));
}

const send = (message) => frame(0x1, Buffer.from(JSON.stringify(message)));

setInterval(() => {
  if (!upgraded) return;
  let text;
  try {
    text = fs.readFileSync(emitFile, 'utf8');
    fs.unlinkSync(emitFile);
  } catch {
    return;
  }
  send({ type: 'event', event: { event: 'emitEvent', type: 'ping', payload: JSON.parse(text) } });
}, 100);

function receive(text) {
  const message = JSON.parse(text);
  const event = message.event || {};
  if (message.type !== 'request' || event.event !== 'trigger') return;
  fs.appendFileSync(triggerLog, JSON.stringify(event) + '\n');
  send({ type: 'response', requestId: message.requestId, event: { event: 'trigger', produces: null } });
}

socket.on('data', (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  if (!upgraded) {
    const end = buffer.indexOf('\r\n\r\n');
    if (end < 0) return;
    if (!buffer.subarray(0, end).toString().startsWith('HTTP/1.1 101')) {
      console.error('refused');
      process.exit(1);
    }
    upgraded = true;
    buffer = buffer.subarray(end + 4);
  }
  while (buffer.length >= 2) {
    let length = buffer[1] & 0x7f;
    let offset = 2;
    if (length === 126) {
      if (buffer.length < 4) return;
      length = buffer.readUInt16BE(2);
      offset = 4;
    } else if (length === 127) {
      if (buffer.length < 10) return;
      length = Number(buffer.readBigUInt64BE(2));
      offset = 10;
    }
    if (buffer.length < offset + length) return;
    const opcode = buffer[0] & 0x0f;
    const payload = buffer.subarray(offset, offset + length);
    buffer = buffer.subarray(offset + length);
    if (opcode === 0x1) receive(payload.toString());
    else if (opcode === 0x9) frame(0xa, payload);
    else if (opcode === 0x8) socket.end();
  }
});
