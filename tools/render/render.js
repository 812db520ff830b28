// Renders an OFD file to PNG with ofd.js, an OFD reader we did not write, in headless Chromium.
//
//   node render.js input.ofd output.png [widthPx]
//
// With RENDER_EACH_PAGE=1 every page is also written alone as output-N.png.
//
// Needs `npm install` here (ofd.js, puppeteer-core) and a Chromium (apt-get install chromium;
// CHROMIUM=path overrides /usr/bin/chromium). Prints the number of pages ofd.js drew and any
// error it reported; exits non-zero when it drew none.
const fs = require('fs');
const path = require('path');
const os = require('os');
const puppeteer = require('puppeteer-core');

async function main() {
  const [input, output, widthArg] = process.argv.slice(2);
  if (!input || !output) {
    console.error('usage: node render.js input.ofd output.png [widthPx]');
    process.exit(2);
  }
  const width = Number(widthArg || 900);
  const nm = path.join(__dirname, 'node_modules');
  // ofd.js 0.2.6 ships a self-contained browser build (its own zip, XML and seal code).
  const scripts = [path.join(nm, 'ofd.js/lib/ofd.umd.min.js')];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ofdrender-'));
  const html = path.join(dir, 'page.html');
  fs.writeFileSync(html, '<!doctype html><html><head><meta charset="utf-8"></head>' +
    '<body style="margin:0;background:#888">' +
    scripts.map((s) => `<script src="file://${s}"></script>`).join('') +
    '<div id="out" style="display:inline-block;background:#888"></div></body></html>');

  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--allow-file-access-from-files', '--disable-gpu'],
  });
  try {
    const page = await browser.newPage();
    const logs = [];
    page.on('console', (m) => logs.push(m.text()));
    page.on('pageerror', (e) => logs.push('pageerror: ' + e.message));
    await page.setViewport({ width: width + 40, height: 1200 });
    await page.goto('file://' + html);
    const b64 = fs.readFileSync(input).toString('base64');
    const result = await page.evaluate((data, w) => new Promise((resolve) => {
      const bin = atob(data);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      const lib = window.ofd;
      if (!lib || !lib.parseOfdDocument) return resolve({ error: 'ofd.js did not load' });
      lib.parseOfdDocument({
        ofd: bytes.buffer,
        success(res) {
          try {
            const divs = lib.renderOfd(w, Array.isArray(res) ? res[0] : res);
            const out = document.getElementById('out');
            for (const d of divs) {
              d.style.margin = '10px';
              d.style.background = '#fff';
              out.appendChild(d);
            }
            setTimeout(() => resolve({ pages: divs.length }), 1500);
          } catch (e) {
            resolve({ error: 'render: ' + e.message });
          }
        },
        fail(err) { resolve({ error: 'parse: ' + String(err) }); },
      });
    }), b64, width);
    console.log(JSON.stringify(result));
    for (const l of logs) console.log('console: ' + l);
    if (!result.pages) {
      process.exitCode = 1;
      return;
    }
    const el = await page.$('#out');
    await el.screenshot({ path: output });
    // RENDER_EACH_PAGE=1: also one picture per page, output-N.png (N from 0), the page alone.
    if (process.env.RENDER_EACH_PAGE) {
      const pages = await page.$$('#out > div');
      for (let i = 0; i < pages.length; i++) {
        await pages[i].screenshot({ path: output.replace(/\.png$/, '') + '-' + i + '.png' });
      }
    }
  } finally {
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
