// The web view in a real browser: headless Chromium (Debian's) driven by playwright-core, against
// the program running offscreen beside the simulator emulator and the journal server, all on
// loopback. Refusal without the key, the page with it, the user's aircraft and the scenario's
// traffic as markers that move, a tap's details, tiles from the program, following and its
// button, two browsers live at once, and a closed browser leaving the program's threads and
// sockets where they were.
//   node browser_check.mjs BIN_DIR SOURCE_DIR
// Exit 0: passed; 77: skipped (no Chromium); anything else: failed.
import fs from 'node:fs';
import path from 'node:path';
import { check, chromium, chromiumPath, key, markerOnTop, run, sleep, startProgram } from './webProgram.mjs';

// The program's threads that Qt did not name (the web server's among them; Qt's pooled workers
// and its network thread come and go with the map's, the tiles' and the journal's own work
// whatever the browsers do), and its sockets on the web view's port (each a browser's
// connection).
function procCounts(pid, port) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const comm = (task) => {
    try {
      return fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
    } catch {
      return null; // ended meanwhile
    }
  };
  const threads = fs.readdirSync(`/proc/${pid}/task`).map(comm)
    .filter((name) => name === 'skelvane').length;
  const onPort = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = fs.readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && parseInt(f[1].split(':')[1], 16) === port) onPort.add(f[9]);
    }
  }
  let webSockets = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let link = '';
    try {
      link = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue;
    }
    const inode = /^socket:\[(\d+)\]$/.exec(link);
    if (inode && onPort.has(inode[1])) webSockets++;
  }
  return { threads, webSockets, rssKb: Number(/VmRSS:\s+(\d+)/.exec(status)[1]) };
}

async function main() {
  const { base, skelvane, webPort } = await startProgram('lyon.json');

  // Without the key: 401 and not a byte of data.
  for (const [what, url, headers] of [
    ['page', '/', {}], ['stream', '/events', {}], ['tile', '/tiles/arcgis-world-imagery/8/132/90', {}],
    ['page, wrong key', '/?key=' + key.slice(0, 31) + 'x', {}],
    ['stream, wrong cookie', '/events', { Cookie: 'skelvane_key=' + key.slice(0, 31) + 'x' }],
  ]) {
    const res = await fetch(base + url, { headers, redirect: 'manual' });
    const body = await res.arrayBuffer();
    check(res.status === 401 && body.byteLength === 0, `without the key, ${what}: ${res.status}, ${body.byteLength} bytes`);
  }

  const browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
  const contextA = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const pageA = await contextA.newPage();
  const tiles = [];
  pageA.on('response', (r) => {
    if (r.url().includes('/tiles/')) tiles.push({ status: r.status(), type: r.headers()['content-type'] });
  });
  const pageErrors = [];
  pageA.on('pageerror', (e) => pageErrors.push(e.message));
  // Each message of the live stream as the page gets it, whole or changes only, seen through
  // the browser's own EventSource.
  await pageA.addInitScript(() => {
    const seen = { whole: 0, changes: 0, firstWhole: null };
    window.skelvaneStreamKinds = seen;
    const Native = window.EventSource;
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (event) => {
          const whole = JSON.parse(event.data).full === true;
          if (seen.firstWhole === null) seen.firstWhole = whole;
          if (whole) seen.whole++;
          else seen.changes++;
        });
      }
    };
  });
  const first = await pageA.goto(`${base}/?key=${key}`);
  check(first.status() === 200 && pageA.url() === base + '/', `the page with the key: ${first.status()} at ${pageA.url()}`);

  // The user's aircraft and the scenario's traffic as markers.
  await pageA.waitForFunction(() => {
    const e = window.skelvaneEntities;
    return e && e.has('own') && Array.from(e.keys()).filter((k) => k.startsWith('t:')).length >= 20;
  }, null, { timeout: 30000 });
  const markers = await pageA.locator('[data-id^="t:"]').count();
  check(markers >= 20, `traffic markers on the page: ${markers}`);
  check(await pageA.locator('[data-id="own"]').count() === 1, 'the user\'s aircraft on the page');
  // Drawn as the window draws them: each aircraft's icon in its marker's colour, served by the
  // program.
  const iconsDrawn = () => pageA.evaluate(() => Array.from(
    document.querySelectorAll('[data-id^="t:"] img, [data-id="own"] img'),
    (img) => [img.getAttribute('src'), img.complete && img.naturalWidth > 0]));
  await pageA.waitForFunction(() => Array.from(document.querySelectorAll('[data-id^="t:"] img'))
    .every((img) => img.complete && img.naturalWidth > 0), null, { timeout: 10000 }).catch(() => {});
  const icons = await iconsDrawn();
  const untinted = icons.filter(([src, loaded]) => !/^\/icons\/\d{2}-[0-9a-f]{6}\.png$/.test(src) || !loaded);
  check(icons.length > 20 && untinted.length === 0,
    `aircraft icons in their colours: ${icons.length - untinted.length} of ${icons.length}` +
    (untinted.length ? ` (${JSON.stringify(untinted[0])})` : ''));
  check(icons.some(([src]) => src.endsWith('-ffff00.png')), 'the user\'s aircraft in yellow');

  // They move.
  const where = () => pageA.evaluate(() => {
    const out = {};
    for (const [id, e] of window.skelvaneEntities) if (e.data.lat !== undefined) out[id] = [e.data.lat, e.data.lon];
    return out;
  });
  const before = await where();
  await sleep(3500);
  const after = await where();
  const moved = Object.keys(after).filter((id) => id.startsWith('t:') && before[id] &&
    (before[id][0] !== after[id][0] || before[id][1] !== after[id][1])).length;
  check(before.own && (before.own[0] !== after.own[0] || before.own[1] !== after.own[1]), 'the user\'s aircraft moves');
  check(moved >= 5, `traffic that moved in 3.5 s: ${moved}`);

  // Tiles from the program (the offline basemap here: no tile server is reached).
  check(tiles.some((t) => t.status === 200 && t.type === 'image/png'),
    `tiles served by the program: ${tiles.filter((t) => t.status === 200).length} of ${tiles.length}`);

  // Following: the map stays on the aircraft; a drag ends it, the button resumes it.
  const centreDistance = () => pageA.evaluate(() => {
    const own = window.skelvaneEntities.get('own').data;
    const c = window.skelvaneMap.getCenter();
    return Math.hypot(c.lat - own.lat, c.lng - own.lon);
  });
  check(await centreDistance() < 0.05, 'the map follows the user\'s aircraft');
  check(await pageA.locator('#follow').isHidden(), 'no follow button while following');
  await pageA.mouse.move(640, 400);
  await pageA.mouse.down();
  await pageA.mouse.move(400, 300, { steps: 8 });
  await pageA.mouse.up();
  await sleep(2500);
  check(await pageA.locator('#follow').isVisible(), 'a drag ends the following and shows the button');
  check(await centreDistance() > 0.05, 'after a drag the map stays where it was put');
  await pageA.locator('#follow').click();
  await sleep(1500);
  check(await centreDistance() < 0.05 && await pageA.locator('#follow').isHidden(), 'the button follows again');

  // The frame rate while following, from the page's own counter.
  const frames0 = await pageA.evaluate(() => window.skelvaneStats.frames);
  await sleep(5000);
  const frames1 = await pageA.evaluate(() => window.skelvaneStats.frames);
  console.log(`FIGURE: frames per second while following: ${((frames1 - frames0) / 5).toFixed(1)}`);

  // A tap on a traffic marker shows its details: a real click where the marker is on top.
  const target = await markerOnTop(pageA, '[data-id^="t:"]');
  check(target !== null, 'a traffic marker on top somewhere to tap');
  await pageA.mouse.click(target.x, target.y);
  await pageA.locator('#details').waitFor({ state: 'visible', timeout: 5000 });
  // The program's details: the window's rows, the ATC id among them.
  const atcId = target.id.substring(2);
  await pageA.waitForFunction((id) => Array.from(document.querySelectorAll('#details-rows tr'))
    .some((tr) => tr.cells[0].textContent === 'Indicatif ATC' && tr.cells[1].textContent === id), atcId,
  { timeout: 5000 }).catch(() => {});
  const rows = await pageA.$$eval('#details-rows tr', (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]));
  const labels = rows.map((r) => r[0]);
  check(rows.some(([l, v]) => l === 'Indicatif ATC' && v === atcId) &&
    ['Compagnie/vol', 'Modèle', 'État', 'Altitude'].every((l) => labels.includes(l)),
  `details of ${target.id}: ${JSON.stringify(rows)}`);

  if (process.env.SKELVANE_SCREENSHOT_DIR) {
    await pageA.locator('#details-close').click();
    await pageA.screenshot({ path: path.join(process.env.SKELVANE_SCREENSHOT_DIR, 'web-desktop.png') });
  }

  // A second browser: both live at once.
  const baseline = procCounts(skelvane.pid, webPort);
  const contextB = await browser.newContext({ viewport: { width: 820, height: 1180 }, hasTouch: true, isMobile: true });
  const pageB = await contextB.newPage();
  await pageB.goto(`${base}/?key=${key}`);
  await pageB.waitForFunction(() => window.skelvaneEntities && window.skelvaneEntities.has('own'), null, { timeout: 15000 });
  const count = (p) => p.evaluate(() => window.skelvaneStats.messages);
  const a0 = await count(pageA);
  const b0 = await count(pageB);
  await sleep(3500);
  const a1 = await count(pageA);
  const b1 = await count(pageB);
  check(a1 - a0 >= 2 && b1 - b0 >= 2, `two browsers live: ${a1 - a0} and ${b1 - b0} messages in 3.5 s`);
  const bothOpen = procCounts(skelvane.pid, webPort);
  check(bothOpen.webSockets > baseline.webSockets,
    `the second browser's connections seen: ${bothOpen.webSockets} sockets of the web view (were ${baseline.webSockets})`);
  // The first browser's state, made of many seconds of changes (moves as steps), is the state
  // the second browser got whole a moment ago: at the same message, every position is the same
  // to the last bit.
  const state = (p) => p.evaluate(() => {
    const out = {};
    for (const [id, e] of window.skelvaneEntities) out[id] = e.data;
    return { seq: window.skelvaneStats.seq, out };
  });
  let sa = null;
  let sb = null;
  for (let i = 0; i < 20; i++) {
    [sa, sb] = await Promise.all([state(pageA), state(pageB)]);
    if (sa.seq === sb.seq) break;
    await sleep(150);
  }
  check(sa.seq === sb.seq, `both browsers at the same message (${sa.seq}, ${sb.seq})`);
  const differing = Object.keys(sb.out).filter((id) => JSON.stringify(sa.out[id]) !== JSON.stringify(sb.out[id]));
  check(differing.length === 0 && Object.keys(sa.out).length === Object.keys(sb.out).length,
    `the state made of changes is the whole state: ${differing.length} entities differ` +
    (differing.length ? ` (${differing[0]}: ${JSON.stringify(sa.out[differing[0]])} vs ${JSON.stringify(sb.out[differing[0]])})` : ''));
  if (process.env.SKELVANE_SCREENSHOT_DIR) {
    await pageB.screenshot({ path: path.join(process.env.SKELVANE_SCREENSHOT_DIR, 'web-tablet.png') });
  }
  // Whole once, then changes: the state again only for a browser that missed a message (a
  // loaded machine), never as the rule.
  const kinds = await pageA.evaluate(() => window.skelvaneStreamKinds);
  check(kinds.firstWhole === true && kinds.changes >= 10 && kinds.whole <= 1 + kinds.changes / 10,
    `the first browser's stream: the first message whole (${kinds.firstWhole}), then ` +
    `${kinds.changes} changes-only messages and ${kinds.whole - 1} whole ones`);
  const stats = await pageA.evaluate(() => window.skelvaneStats);
  console.log(`FIGURE: first message ${stats.firstBytes} bytes, later messages ${Math.round((stats.bytes - stats.firstBytes) / Math.max(1, stats.messages - 1))} bytes on average`);

  // Closing the second browser leaves the program's threads and sockets where they were.
  await contextB.close();
  let now = procCounts(skelvane.pid, webPort);
  for (let i = 0; i < 40 && (now.webSockets > baseline.webSockets || now.threads > baseline.threads); i++) {
    await sleep(250);
    now = procCounts(skelvane.pid, webPort);
  }
  check(now.webSockets <= baseline.webSockets && now.threads <= baseline.threads,
    `after closing a browser: ${now.threads} threads (were ${baseline.threads}, Qt's own aside), ` +
    `${now.webSockets} sockets of the web view (were ${baseline.webSockets})`);
  console.log(`FIGURE: resident memory ${baseline.rssKb} kB before the second browser, ${now.rssKb} kB after it closed`);
  const stillLive0 = await count(pageA);
  await sleep(2500);
  check(await count(pageA) > stillLive0, 'the first browser stays live');

  // Zoomed in on LFLL, its runways to scale with their designators; a tap on a runway shows the
  // airport's details, its runways and frequency among them. Further out, its dot again.
  await pageA.waitForFunction(() => {
    const a = window.skelvaneEntities.get('a:LFLL');
    return a && a.data.rwy && a.data.rwy.length === 2;
  }, null, { timeout: 30000 });
  await pageA.evaluate(() => {
    window.skelvaneMap.fire('dragstart'); // no longer following the aircraft
    window.skelvaneMap.setView([45.7235, 5.0905], 14, { animate: false });
  });
  await sleep(500);
  const drawn = await pageA.evaluate(() => ({
    runways: document.querySelectorAll('path.sk-runway').length,
    designators: Array.from(document.querySelectorAll('.sk-designator'), (e) => e.textContent),
  }));
  check(drawn.runways >= 2 && ['17L', '35R', '17R', '35L'].every((d) => drawn.designators.includes(d)),
    `LFLL's runways at zoom 14: ${JSON.stringify(drawn)}`);
  const onRunway = await pageA.evaluate(() => {
    const p = window.skelvaneMap.latLngToContainerPoint([45.7280, 5.0883]); // on 17R/35L
    const r = window.skelvaneMap.getContainer().getBoundingClientRect();
    return { x: r.left + p.x, y: r.top + p.y };
  });
  await pageA.mouse.click(onRunway.x, onRunway.y);
  await pageA.waitForFunction(() => document.getElementById('details-title').textContent === 'LFLL' &&
    Array.from(document.querySelectorAll('#details-rows tr')).some((tr) => tr.cells[0].textContent === 'Piste'),
  null, { timeout: 5000 }).catch(() => {});
  const airportRows = await pageA.$$eval('#details-rows tr', (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]));
  check(airportRows.some(([l, v]) => l === 'Piste' && v.startsWith('17R/35L : 4000 m × 45 m (13124 ft × 148 ft)')) &&
    airportRows.some(([l, v]) => l === 'ATIS' && v === '126.175 MHz'),
  `details of a tapped runway: ${JSON.stringify(airportRows)}`);
  await pageA.evaluate(() => window.skelvaneMap.setZoom(10, { animate: false }));
  await sleep(300);
  check(await pageA.locator('path.sk-runway').count() === 0, 'no runways drawn at zoom 10');

  check(pageErrors.length === 0, `no script error on the page${pageErrors.length ? ': ' + pageErrors.join('; ') : ''}`);
  await browser.close();
}

await run(main);
