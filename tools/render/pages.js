// Renders every page of OFD files with ofd.js in headless Chromium, one PNG per page at a
// chosen resolution, and times the reader's parse and drawing of each file (the browser's
// start is excluded: it starts once for all files).
//
//   node pages.js OUT_PREFIX DPI FILE.ofd...     -> OUT_PREFIX<stem>-<page>.png
//
// ofd.js places most objects at its page scale but sizes images by a fixed 0.2642 mm per CSS
// pixel (96 dpi): only at 96 / 25.4 CSS pixels per millimetre are both right. The page is
// drawn at that scale (setPageScale, renderOfdByScale) and the device scale factor DPI / 96
// gives the PNG DPI / 25.4 pixels per millimetre, like billtally's own pictures.
// Prints one JSON line per file: {"file", "pages", "ms"} (ms: parse + render + two frames).
const fs = require('fs');
const path = require('path');
const os = require('os');
const puppeteer = require('puppeteer-core');

async function main() {
  const [prefix, dpiArg, ...files] = process.argv.slice(2);
  if (!prefix || !dpiArg || files.length === 0) {
    console.error('usage: node pages.js OUT_PREFIX DPI FILE.ofd...');
    process.exit(2);
  }
  const dpi = Number(dpiArg);
  const cssPerMm = 96 / 25.4;
  const dsf = dpi / 25.4 / cssPerMm;
  const nm = path.join(__dirname, 'node_modules');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ofdpages-'));
  const html = path.join(dir, 'page.html');
  fs.writeFileSync(html, '<!doctype html><html><head><meta charset="utf-8"></head>' +
    '<body style="margin:0;background:#fff">' +
    `<script src="file://${path.join(nm, 'ofd.js/lib/ofd.umd.min.js')}"></script>` +
    '<div id="out"></div></body></html>');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--allow-file-access-from-files', '--disable-gpu'],
    env: { ...process.env, FONTCONFIG_FILE: path.join(__dirname, 'fonts.conf') },
  });
  let failed = 0;
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1600, height: 2000, deviceScaleFactor: dsf });
    await page.goto('file://' + html);
    for (const file of files) {
      const stem = path.basename(file).replace(/\.ofd$/i, '');
      const b64 = fs.readFileSync(file).toString('base64');
      const result = await page.evaluate((data) => new Promise((resolve) => {
        const out = document.getElementById('out');
        out.innerHTML = '';
        const bin = atob(data);
        const bytes = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
        const lib = window.ofd;
        const t0 = performance.now();
        lib.parseOfdDocument({
          ofd: bytes.buffer,
          success(res) {
            try {
              lib.setPageScale(96 / 25.4);
              const divs = lib.renderOfdByScale(Array.isArray(res) ? res[0] : res);
              divs.forEach((d, i) => { d.id = 'p' + i; d.style.marginBottom = '0'; out.appendChild(d); });
              requestAnimationFrame(() => requestAnimationFrame(() =>
                resolve({ pages: divs.length, ms: performance.now() - t0 })));
            } catch (e) { resolve({ error: 'render: ' + e.message }); }
          },
          fail(err) { resolve({ error: 'parse: ' + String(err) }); },
        });
      }), b64);
      console.log(JSON.stringify({ file: stem, ...result }));
      if (!result.pages) { failed++; continue; }
      await new Promise((r) => setTimeout(r, 800));  // images decode asynchronously
      for (let i = 0; i < result.pages; i++) {
        const el = await page.$('#p' + i);
        await el.screenshot({ path: `${prefix}${stem}-${i + 1}.png` });
      }
    }
  } finally {
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  process.exitCode = failed ? 1 : 0;
}

main().catch((e) => { console.error(e); process.exit(1); });
