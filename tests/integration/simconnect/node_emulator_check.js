// node-simconnect 4.2.0, an independent client, against skelvane-sim over loopback:
// open with every protocol, define data (one name unknown, one the emulator is told to refuse:
// both left out of the records), ask for the user aircraft every second and for the aircraft
// by type, receive events, then QUIT when the emulator stops.
// Usage: node node_emulator_check.js SKELVANE_SIM SCENARIO
'use strict';
const { spawn } = require('child_process');
const { open, Protocol, SimConnectDataType, SimConnectPeriod, SimObjectType } = require('node-simconnect');

const [simPath, scenarioPath] = process.argv.slice(2);
const deadline = setTimeout(() => fail('timed out'), 30000);

let sim;
function fail(message) {
  console.error('FAIL: ' + message);
  if (sim) sim.kill('SIGKILL');
  process.exit(1);
}
function check(condition, message) {
  if (!condition) fail(message);
}

function startSim() {
  return new Promise((resolve, reject) => {
    sim = spawn(simPath, ['--port', '0', '--scenario', scenarioPath, '--tick-ms', '20',
      '--refuse', 'KOHLSMAN SETTING MB'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    sim.stdout.on('data', (chunk) => {
      out += chunk.toString();
      const m = /^listening on 127\.0\.0\.1:(\d+)\n/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    sim.on('exit', (code) => reject(new Error('emulator exited early with ' + code)));
  });
}

async function openWith(port, protocol) {
  const { recvOpen, handle } = await open('node-check', protocol, { host: '127.0.0.1', port });
  check(recvOpen.applicationName === 'KittyHawk', 'application name ' + recvOpen.applicationName);
  check(recvOpen.simConnectBuildMajor === 62651, 'SimConnect build ' + recvOpen.simConnectBuildMajor);
  return handle;
}

async function main() {
  const port = await startSim();

  // Every protocol the emulator speaks opens.
  for (const protocol of [Protocol.FSX_RTM, Protocol.FSX_SP1, Protocol.FSX_SP2, Protocol.KittyHawk]) {
    const handle = await openWith(port, protocol);
    handle.close();
  }

  const handle = await openWith(port, Protocol.KittyHawk);
  const seen = { user: [], byType: [], exceptions: [], events: [], quit: false };
  handle.on('exception', (e) => seen.exceptions.push(e));
  handle.on('event', (e) => seen.events.push(e.clientEventId));
  handle.on('quit', () => { seen.quit = true; });
  handle.on('simObjectData', (r) => {
    seen.user.push({ requestID: r.requestID, objectID: r.objectID, lat: r.data.readFloat64(), title: r.data.readString32() });
  });
  handle.on('simObjectDataByType', (r) => {
    seen.byType.push({ entry: r.entryNumber, outOf: r.outOf, lat: r.data.readFloat64(), title: r.data.readString32() });
  });
  handle.on('close', () => {
    check(seen.quit, 'the connection closed without QUIT');
    clearTimeout(deadline);
    console.log(`OK: ${seen.user.length} user records, ${seen.byType.length} by type, events ${seen.events.join(',')}`);
    process.exit(0);
  });

  handle.addToDataDefinition(1, 'PLANE LATITUDE', 'degrees', SimConnectDataType.FLOAT64);
  const refusedSendId = handle.addToDataDefinition(1, 'KOHLSMAN SETTING MB:1', 'Millibars', SimConnectDataType.FLOAT64);
  handle.addToDataDefinition(1, 'TITLE', null, SimConnectDataType.STRING32);
  const badSendId = handle.addToDataDefinition(1, 'NOT A SIMVAR', 'feet', SimConnectDataType.FLOAT64);
  handle.subscribeToSystemEvent(7, 'Paused');
  handle.subscribeToSystemEvent(8, 'Unpaused');
  handle.requestDataOnSimObject(10, 1, 0, SimConnectPeriod.SECOND);
  handle.requestDataOnSimObjectType(11, 1, 200000, SimObjectType.AIRCRAFT);

  const poll = setInterval(() => {
    // The scenario pauses at sim second 300 and resumes at 310 (20 ms a second here).
    if (seen.user.length < 3 || seen.byType.length === 0 || seen.exceptions.length < 2) return;
    if (seen.events.length < 2) return;
    clearInterval(poll);
    // Both refusals name the addition's send id and the datum name's parameter (index 2);
    // the records then hold latitude and title back to back.
    check(seen.exceptions.length === 2, 'exceptions: ' + seen.exceptions.length);
    const expected = [refusedSendId, badSendId];
    seen.exceptions.forEach((e, i) => {
      check(e.exception === 7, 'exception ' + e.exception);
      check(e.sendId === expected[i], `send id ${e.sendId} != ${expected[i]}`);
      check(e.index === 2, 'parameter index ' + e.index);
    });
    for (const r of seen.user) {
      check(r.requestID === 10 && r.objectID === 1, 'user record ids');
      check(r.lat > 43 && r.lat < 46, 'user latitude ' + r.lat);
      check(r.title === 'Airbus A320 Neo Air France', 'user title ' + r.title);
    }
    check(seen.events.join(',') === '7,8', 'events ' + seen.events.join(','));
    const n = seen.byType[0].outOf;
    check(n >= 61, 'aircraft by type: ' + n);
    setTimeout(() => {
      check(seen.byType.length === n, `received ${seen.byType.length} of ${n}`);
      seen.byType.forEach((r, i) => check(r.entry === i + 1 && r.outOf === n, 'entry numbering'));
      check(seen.byType[0].title === 'Airbus A320 Neo Air France', 'first entry is the user aircraft');
      check(seen.byType.every((r) => r.lat > 43 && r.lat < 48), 'traffic latitudes');
      sim.kill('SIGTERM'); // the emulator answers with QUIT, then closes
    }, 300);
  }, 50);
}

main().catch((e) => fail(e.message));
