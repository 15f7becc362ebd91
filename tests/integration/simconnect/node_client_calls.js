// Replays a list of client calls with node-simconnect 4.2.0 against a listener, then closes.
// Usage: node node_client_calls.js PORT CALLS.json
// CALLS.json: [{"op": "addToDataDefinition", "args": [...]}, ...], made by the byte test.
'use strict';
const fs = require('fs');
const { open, Protocol } = require('node-simconnect');

const [port, callsPath] = process.argv.slice(2);
const calls = JSON.parse(fs.readFileSync(callsPath, 'utf8'));
setTimeout(() => { console.error('timed out'); process.exit(1); }, 20000);

open('KVR001', Protocol.KittyHawk, { host: '127.0.0.1', port: Number(port) })
  .then(({ handle }) => {
    for (const call of calls) handle[call.op](...call.args);
    // Let the socket drain before closing it.
    setTimeout(() => { handle.close(); process.exit(0); }, 300);
  })
  .catch((e) => { console.error('open failed: ' + e.message); process.exit(1); });
