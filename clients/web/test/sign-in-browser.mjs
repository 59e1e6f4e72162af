// Drives the sealing page in headless Chromium against a running service, as a user would: shows
// three failures in words, takes the key from the address's fragment, opens a document (the
// service names the page's origin, so the browser keeps its session cookie), sees that it has no
// signature, finds a text and previews the seal on it, picks the seal, clicks on page 1, signs,
// follows the progress bar, checks that the signed page shows the seal and the signature panel
// the new signature's status in words with its checks on request, downloads the result, and sees
// a failed signing reported with its reason.
//
// usage: node sign-in-browser.mjs PAGE_URL SERVER_URL DOCUMENT OUT_DIR KEY (any-origin | trusted)
// PAGE_URL is the page's index.html as a file server serves it. With "any-origin", the service
// admits every origin ("*"): the page then calls it without credentials and keeps no cookie; it
// trusts no root, so the new signature is intact. With "trusted", the service names the page's
// origin and trusts the root of its seal store: the new signature is trusted.
// Writes OUT_DIR/signed.ofd, OUT_DIR/unsigned-page.png and OUT_DIR/signed-page.png; exits 1 with
// the reason on the first check that fails.
import { chromium } from 'playwright-core';
import { PNG } from 'pngjs';
import { mkdirSync, writeFileSync } from 'node:fs';

const [pageUrl, serverUrl, documentPath, outDir, key, mode] = process.argv.slice(2);
const anyOrigin = mode === 'any-origin';
const expectedStatus = anyOrigin ? 'intact' : 'trusted';
const expectedWords = anyOrigin ? "intact, but the seal's issuer is not trusted here" : 'trusted';
if (!key) {
  console.error('usage: node sign-in-browser.mjs PAGE_URL SERVER_URL DOCUMENT OUT_DIR KEY');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

// The share of pixels inside `box` that differ clearly between two screenshots of the same page.
function changedShare(before, after, box) {
  const [a, b] = [PNG.sync.read(before), PNG.sync.read(after)];
  check(a.width === b.width && a.height === b.height, 'both renders of page 1 have the same size');
  let changed = 0;
  let total = 0;
  for (let y = Math.max(0, Math.floor(box.y)); y < Math.min(a.height, box.y + box.height); y++) {
    for (let x = Math.max(0, Math.floor(box.x)); x < Math.min(a.width, box.x + box.width); x++) {
      const at = (y * a.width + x) * 4;
      const difference = Math.abs(a.data[at] - b.data[at]) + Math.abs(a.data[at + 1] - b.data[at + 1]) +
        Math.abs(a.data[at + 2] - b.data[at + 2]);
      if (difference > 90) changed++;
      total++;
    }
  }
  return total === 0 ? 0 : changed / total;
}

const browser = await chromium.launch({
  executablePath: process.env.QV_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 1100 }, acceptDownloads: true });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
  const message = page.locator('#message');
  const firstPage = page.locator('.page[data-page-index="0"]');

  // Runs `action` and waits for the page to say `words` as an error.
  async function expectError(action, words, what) {
    await page.evaluate(() => document.querySelector('#message')?.classList.remove('error'));
    await action();
    await page.waitForFunction(() => document.querySelector('#message.error'), null, { timeout: 60_000 });
    check((await message.textContent()).includes(words), `${what}: ${await message.textContent()}`);
  }

  // A service that is not there, a key that is not the service's, a document that is not there:
  // each is said in words.
  await expectError(() => page.goto(`${pageUrl}?server=${encodeURIComponent('http://127.0.0.1:1')}`),
    'Could not reach the service', 'an unreachable service is reported');
  await page.goto(`${pageUrl}?server=${encodeURIComponent(serverUrl)}#key=${encodeURIComponent(key)}`);
  await page.waitForFunction(() => document.querySelector('#provider').options.length > 0);
  check(await page.inputValue('#key') === key, 'the key is taken from the fragment');
  check(await page.evaluate(() => window.location.hash) === '', 'the key leaves the address');
  await page.click('#settings summary');
  await page.fill('#key', '0123456789abcdef');
  await expectError(() => page.click('#connect'), "set the service's key", 'a wrong key is reported');
  await page.fill('#key', key);
  await page.click('#connect');
  await page.click('#settings summary');
  await page.fill('#location', `${documentPath}.missing`);
  await expectError(() => page.click('#open'), 'refused /open: target file is not well-formed ofd',
    'a refused /open is reported with its reason');

  // Open the document: its pages render and the provider's seal is listed with its picture.
  await page.fill('#location', documentPath);
  await page.click('#open');
  await firstPage.waitFor();
  await page.waitForFunction(() => document.querySelector('#seals img')?.naturalWidth > 0);
  const cookies = await context.cookies(serverUrl);
  check(anyOrigin !== cookies.some((cookie) => cookie.name === 'qv_session_id'),
    anyOrigin ? `a service of any origin is called without credentials: ${JSON.stringify(cookies)}`
      : `the page calls with credentials and keeps the session cookie: ${JSON.stringify(cookies)}`);
  check(await page.locator('#seals input[value="demo"]').isChecked(), 'the seal "demo" is listed and chosen');
  await page.waitForTimeout(300);  // the renderer draws images asynchronously
  const unsigned = await firstPage.screenshot();
  writeFileSync(`${outDir}/unsigned-page.png`, unsigned);

  // The signature panel says the document has none; a text found places the preview on it.
  await page.waitForFunction(() => document.querySelector('#signatures-info').textContent.includes('no signature'));
  await page.fill('#find-text', '鲁迅');
  await page.click('#find');
  await page.waitForFunction(() => document.querySelectorAll('#text-matches button').length > 0);
  const match = page.locator('#text-matches button').first();
  check((await match.textContent()).startsWith('Page 1: 鲁迅'), `the text is found on page 1: ${await match.textContent()}`);
  await match.click();
  check(await page.locator('.stamp-preview').count() === 1, 'choosing a match previews the stamp there');
  check((await page.textContent('#placement')).startsWith('Page 1 '), 'the placement names page 1');

  // Click in the middle of page 1: the preview shows the stamp box there.
  const frame = await firstPage.boundingBox();
  await firstPage.click({ position: { x: frame.width / 2, y: frame.height / 3 } });
  const preview = await page.locator('.stamp-preview').boundingBox();
  check(preview && preview.width > 20, 'the stamp box is previewed where the page was clicked');
  const box = { x: preview.x - frame.x, y: preview.y - frame.y, width: preview.width, height: preview.height };

  await page.click('#sign');
  await page.waitForFunction(() => {
    const failed = document.querySelector('#message.error');
    return failed || (document.querySelector('#sign-progress').value === 100 &&
      document.querySelector('#message').textContent.startsWith('Signed'));
  }, null, { timeout: 60_000 });
  check(!(await page.locator('#message.error').count()), `signing succeeds: ${await message.textContent()}`);
  await page.waitForFunction(() => document.querySelectorAll('#signatures > li').length === 1);
  const signature = page.locator(`#signatures > li.${expectedStatus}`);
  check(await signature.count() === 1,
    `the panel shows the new signature as ${expectedStatus}: ${await page.textContent('#signatures')}`);
  check((await signature.locator('small.status').textContent()) === expectedWords,
    `the panel says "${expectedWords}": ${await page.textContent('#signatures')}`);
  check((await page.textContent('#signatures')).includes('QV Demo Seal'), 'the panel names the seal');
  check(!(await signature.locator('details.checks li').first().isVisible()), 'the checks wait to be asked for');
  await signature.locator('details.checks summary').click();
  const checks = await signature.locator('details.checks').textContent();
  check(checks.includes('references: passed') && checks.includes('signer-chain:'),
    `asked for, the checks behind the status are shown: ${checks}`);

  await page.waitForTimeout(500);
  const signed = await firstPage.screenshot();
  writeFileSync(`${outDir}/signed-page.png`, signed);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: `${outDir}/signed-screen.png` });
  const share = changedShare(unsigned, signed, box);
  console.log(`stamp box ${JSON.stringify(box)}: ${(share * 100).toFixed(1)}% of its pixels changed`);
  check(share > 0.05, 'the seal is visible in the stamp box of the signed page');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  await download.saveAs(`${outDir}/signed.ofd`);
  console.log(`downloaded ${download.suggestedFilename()}`);
  // The History panel: the service's records of this document, the signing's written before its
  // end showed.
  const history = await page.textContent('#history');
  check(history.includes('signed: QV Demo Seal'), `the History panel lists the signing: ${history}`);

  // A provider the service does not know: /signSeal still answers a task, whose run ends at -1,
  // and the page says why in the service's words.
  await page.evaluate(() => {
    const select = document.querySelector('#provider');
    select.append(new Option('nobody', 'nobody'));
    select.value = 'nobody';
  });
  await firstPage.click({ position: { x: frame.width / 2, y: frame.height / 3 } });
  await expectError(() => page.click('#sign'), 'progress -1): not supported oes provider',
    'a negative progress is reported with its reason');
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
} finally {
  await browser.close();
}
