// The README's picture of the web view zoomed in on LFLL: the emulator's landing on 35R, the
// page at zoom 14 once the aircraft rolls on the runway.
//   node screenshot_runways.mjs BIN_DIR SOURCE_DIR OUT.png
// Exit 0: written; 77: no Chromium; anything else: failed.
import { check, chromium, chromiumPath, key, run, sleep, startProgram } from './webProgram.mjs';

const out = process.argv[4];

async function main() {
  const { base } = await startProgram('lfll-landing.json');
  const browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  await page.goto(`${base}/?key=${key}`);
  // Past the 35R threshold (45.711 N) and 420 m on: on the runway, rolling out.
  await page.waitForFunction(() => {
    const own = window.skelvaneEntities && window.skelvaneEntities.get('own');
    const lfll = window.skelvaneEntities && window.skelvaneEntities.get('a:LFLL');
    return own && lfll && lfll.data.rwy && own.data.lat > 45.7155;
  }, null, { timeout: 180000, polling: 250 });
  await page.evaluate(() => window.skelvaneMap.setZoom(14, { animate: false }));
  await sleep(1500);
  check(await page.locator('path.sk-runway').count() > 0, 'runways drawn');
  await page.screenshot({ path: out });
  await browser.close();
}

await run(main);
