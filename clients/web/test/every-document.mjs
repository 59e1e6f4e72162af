// Opens every document given in the sealing page, in headless Chromium against a running service,
// and checks that each page the document lists is shown, drawn or as an empty frame, at its size
// (width and height in millimetres from /pages, times the page's scale, within 2 pixels).
//
// usage: node every-document.mjs PAGE_URL SERVER_URL KEY DOCUMENT...
// Prints one JSON line per document: { document, refused (the words said, or ""), pages, drawn,
// framed, wrongSize (pages shown at another size) }; exits 1 when a check fails.
import { chromium } from 'playwright-core';

const [pageUrl, serverUrl, key, ...documents] = process.argv.slice(2);
if (documents.length === 0) {
  console.error('usage: node every-document.mjs PAGE_URL SERVER_URL KEY DOCUMENT...');
  process.exit(2);
}

const browser = await chromium.launch({
  executablePath: process.env.QV_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  await page.goto(`${pageUrl}?server=${encodeURIComponent(serverUrl)}#key=${encodeURIComponent(key)}`);
  await page.waitForFunction(() => document.querySelector('#provider').options.length > 0);
  for (const path of documents) {
    await page.evaluate(() => {
      const message = document.querySelector('#message');
      message.hidden = true;
      message.textContent = '';
      document.querySelector('#viewer').replaceChildren();
    });
    await page.fill('#location', path);
    await page.click('#open');
    await page.waitForFunction(() => {
      const message = document.querySelector('#message');
      return !message.hidden && !document.body.classList.contains('busy');
    }, null, { timeout: 60_000 });
    const said = await page.textContent('#message');
    const failed = await page.locator('#message.error').count() > 0;
    const shown = await page.$$eval('.page', (frames) => frames.map((frame) => {
      const box = frame.getBoundingClientRect();
      const scale = Number(frame.dataset.pixelsPerMm);
      return {
        drawn: frame.dataset.drawn === 'true',
        atSize: Math.abs(box.width - Number(frame.dataset.widthMm) * scale) <= 2 &&
          Math.abs(box.height - Number(frame.dataset.heightMm) * scale) <= 2,
      };
    }));
    const listed = failed ? 0 : Number((await page.textContent('#document-info')).match(/(\d+) page\(s\)/)?.[1]);
    const report = {
      document: path,
      refused: failed ? said : '',
      pages: listed,
      drawn: shown.filter(({ drawn }) => drawn).length,
      framed: shown.filter(({ drawn }) => !drawn).length,
      wrongSize: shown.filter(({ atSize }) => !atSize).length,
    };
    console.log(JSON.stringify(report));
    if (!failed && (shown.length !== listed || report.wrongSize > 0)) process.exitCode = 1;
  }
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
} finally {
  await browser.close();
}
