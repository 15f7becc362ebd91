// node-simconnect 4.2.0 side of the decoding comparison.
//   node bench_node.js drive PORT SECONDS  - the program's conversation (36 data, the user every
//                                            second, the traffic after each user record)
//   node bench_node.js measure PORT        - receives a replayed stream and prints records per
//                                            CPU-second of this process
'use strict';
const { open, Protocol, SimConnectDataType, SimConnectPeriod, SimObjectType } = require('node-simconnect');

const [mode, port, seconds] = process.argv.slice(2);
const DATA = [
  ['Title', null, 9], ['KOHLSMAN SETTING MB:1', 'Millibars', 4], ['INDICATED ALTITUDE', 'feet', 4],
  ['Plane Latitude', 'degrees', 4], ['Plane Longitude', 'degrees', 4], ['PLANE HEADING DEGREES GYRO', 'degrees', 4],
  ['ATC ID', null, 6], ['ATC FLIGHT NUMBER', null, 5], ['AI TRAFFIC FROMAIRPORT', null, 5],
  ['AI TRAFFIC TOAIRPORT', null, 5], ['ATC ON PARKING SPOT', 'Bool', 1], ['ATC CLEARED TAXI', 'Bool', 1],
  ['ATC CLEARED TAKEOFF', 'Bool', 1], ['ATC CLEARED LANDING', 'Bool', 1], ['ATC CLEARED IFR', 'Bool', 1],
  ['ATC HEAVY', 'Bool', 1], ['ATC AIRLINE', null, 6], ['GPS WP PREV ID', null, 6], ['CATEGORY', null, 6],
  ['AI TRAFFIC STATE', null, 6], ['MAGVAR', 'degrees', 4], ['ATC MODEL', null, 6], ['GROUND VELOCITY', 'Knots', 1],
  ['GPS ETA', 'Seconds', 1], ['GPS ETE', 'Seconds', 1], ['ATC RUNWAY AIRPORT NAME', null, 6],
  ['NUMBER OF ENGINES', 'number', 1], ['ATC TYPE', null, 9], ['ATC MODEL', null, 9], ['ENGINE TYPE', 'number', 1],
  ['FUEL TOTAL CAPACITY', 'Gallons', 4], ['FUEL TOTAL QUANTITY', 'Gallons', 4], ['GPS WP PREV ID', null, 5],
  ['GPS WP NEXT ID', null, 5], ['AMBIENT WIND DIRECTION', 'Degrees', 4], ['AMBIENT WIND VELOCITY', 'Knots', 4],
];

setTimeout(() => { console.error('timed out'); process.exit(1); }, 120000);

open('bench', Protocol.KittyHawk, { host: '127.0.0.1', port: Number(port) }).then(({ handle }) => {
  if (mode === 'drive') {
    for (const [name, units, type] of DATA) handle.addToDataDefinition(0, name, units, type);
    handle.requestDataOnSimObject(0, 0, 0, SimConnectPeriod.SECOND);
    let users = 0;
    handle.on('simObjectData', () => {
      handle.requestDataOnSimObjectType(0, 0, 200000, SimObjectType.AIRCRAFT);
      if (++users > Number(seconds)) setTimeout(() => { handle.close(); process.exit(0); }, 500);
    });
    return;
  }
  // measure: count records and the CPU this process spends on them.
  let records = 0;
  let start = null;
  let last = Date.now();
  const count = (r) => {
    if (start === null) start = process.cpuUsage();
    r.data.readFloat64(); // touch the data as a reader would
    ++records;
    last = Date.now();
  };
  handle.on('simObjectData', count);
  handle.on('simObjectDataByType', count);
  const idle = setInterval(() => {
    if (start === null || Date.now() - last < 1000) return;
    clearInterval(idle);
    const used = process.cpuUsage(start);
    const cpuSeconds = (used.user + used.system) / 1e6;
    console.log(JSON.stringify({ records, cpuSeconds, recordsPerCpuSecond: records / cpuSeconds }));
    handle.close();
    process.exit(0);
  }, 100);
}).catch((e) => { console.error('open failed: ' + e.message); process.exit(1); });
