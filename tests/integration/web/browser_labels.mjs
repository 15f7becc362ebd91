// The web view's labels in a real browser, as the window places them: with a scenario's traffic
// around the user's aircraft, no two labels drawn overlap at any of a few zooms, the user's
// aircraft is labelled, labels without room are left out (a crowd has some), and a hovered or
// selected marker whose label had no room gets it all the same. Prints the browser's frame rate
// and the layout's time while following (measured, not asserted).
//   node browser_labels.mjs BIN_DIR SOURCE_DIR SCENARIO MIN_TRAFFIC
// Exit 0: passed; 77: skipped (no Chromium); anything else: failed.
import path from 'node:path';
import { check, chromium, chromiumPath, key, markerOnTop, run, sleep, startProgram } from './webProgram.mjs';

const [scenario, minTraffic] = [process.argv[4], Number(process.argv[5])];

// The labels drawn on the page: their marker's id and their rectangle in the page.
function drawnLabels(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('.sk-label'))
    .filter((el) => getComputedStyle(el).display !== 'none')
    .map((el) => {
      const r = el.getBoundingClientRect();
      const marker = el.closest('[data-id]');
      return { id: marker ? marker.dataset.id : '?', r: [r.left, r.top, r.right, r.bottom] };
    }));
}

// Pairs of drawn labels that share some area (touching edges do not count), the labels of
// `except` aside.
function overlaps(labels, except = []) {
  const found = [];
  const kept = labels.filter((l) => !except.includes(l.id));
  for (let i = 0; i < kept.length; i++) {
    for (let j = i + 1; j < kept.length; j++) {
      const a = kept[i].r;
      const b = kept[j].r;
      const w = Math.min(a[2], b[2]) - Math.max(a[0], b[0]);
      const h = Math.min(a[3], b[3]) - Math.max(a[1], b[1]);
      if (w > 0.01 && h > 0.01) found.push([kept[i].id, kept[j].id]);
    }
  }
  return found;
}

// Waits until the page has laid its labels out after the latest change.
async function settled(page) {
  await sleep(300);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function main() {
  const { base } = await startProgram(scenario);
  const browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(`${base}/?key=${key}`);
  await page.waitForFunction((min) => {
    const e = window.skelvaneEntities;
    return e && e.has('own') && Array.from(e.keys()).filter((k) => k.startsWith('t:')).length >= min;
  }, minTraffic, { timeout: 60000 });
  await page.waitForFunction(() => window.skelvaneLabels.layouts > 0, null, { timeout: 10000 });
  await sleep(2000);

  // At the scenario's zoom, one out and one in.
  for (const zoomBy of [0, -1, 2]) {
    if (zoomBy !== 0) {
      await page.evaluate((z) => window.skelvaneMap.setZoom(window.skelvaneMap.getZoom() + z), zoomBy);
      await sleep(1200);
    }
    await settled(page);
    const zoom = await page.evaluate(() => window.skelvaneMap.getZoom());
    const labels = await drawnLabels(page);
    const stats = await page.evaluate(() => window.skelvaneLabels);
    const found = overlaps(labels);
    check(found.length === 0, `zoom ${zoom}: ${labels.length} labels drawn, ${stats.left} left out, ` +
      `${found.length} overlapping pairs${found.length ? ' (' + found.slice(0, 3).join(' ') + ')' : ''}`);
    check(labels.some((l) => l.id === 'own'), `zoom ${zoom}: the user's aircraft is labelled`);
  }
  // Back out to the most crowded of those zooms.
  await page.evaluate(() => window.skelvaneMap.setZoom(window.skelvaneMap.getZoom() - 2));
  await sleep(1200);
  await settled(page);
  const left = await page.evaluate(() => window.skelvaneLabels.left);
  check(left > 0, `the crowd leaves some labels out: ${left} of the markers in view`);

  if (process.env.SKELVANE_SCREENSHOT_DIR) {
    const name = 'web-labels-' + path.basename(scenario, '.json') + '.png';
    await page.screenshot({ path: path.join(process.env.SKELVANE_SCREENSHOT_DIR, name) });
  }

  // A marker (traffic or airport) on top at its centre whose label had no room: hovered, it is
  // labelled.
  // Following stopped first, so that the marker stays under the pointer.
  await page.evaluate(() => window.skelvaneMap.fire('dragstart'));
  await sleep(1200);
  await settled(page);
  const target = await markerOnTop(page, '[data-id^="t:"], [data-id^="a:"]', true);
  check(target !== null, 'a marker without a label to hover');
  if (target) {
    await page.mouse.move(target.x, target.y);
    await settled(page);
    let labels = await drawnLabels(page);
    check(labels.some((l) => l.id === target.id), `hovered, ${target.id} is labelled`);
    check(overlaps(labels, [target.id]).length === 0, 'the others still do not overlap');
    check(labels.some((l) => l.id === 'own'), 'the user\'s aircraft is still labelled');
    // Tapped, it is the selected marker: labelled once the pointer has left it.
    await page.mouse.click(target.x, target.y);
    await page.mouse.move(5, 795);
    await settled(page);
    labels = await drawnLabels(page);
    check(labels.some((l) => l.id === target.id), `selected, ${target.id} is labelled`);
  }

  // Following the user's aircraft at the scenario's zoom: frames per second and the layout's
  // time.
  await page.locator('#details-close').click().catch(() => {});
  await page.evaluate(() => window.skelvaneMap.setZoom(window.skelvaneMap.getZoom() + 1));
  await page.locator('#follow').click().catch(() => {});
  const before = await page.evaluate(() => ({ f: window.skelvaneStats.frames, l: window.skelvaneLabels.layouts }));
  const times = [];
  for (let i = 0; i < 10; i++) {
    await sleep(500);
    times.push(await page.evaluate(() => window.skelvaneLabels.lastMs));
  }
  const after = await page.evaluate(() => ({ f: window.skelvaneStats.frames, l: window.skelvaneLabels.layouts,
    markers: window.skelvaneEntities.size }));
  times.sort((a, b) => a - b);
  console.log(`FIGURE: ${scenario}, ${after.markers} entities: ${((after.f - before.f) / 5).toFixed(1)} frames per ` +
    `second while following, ${after.l - before.l} layouts in 5 s, layout ${times[Math.floor(times.length / 2)].toFixed(1)} ms median`);
  check(pageErrors.length === 0, `no script error on the page${pageErrors.length ? ': ' + pageErrors.join('; ') : ''}`);
  await browser.close();
}

await run(main);
