// A page of another origin, in headless Chromium, tries to drive the service as a hostile web
// site would: /oesList and an /open of a real document (enciphered with the service's key, which
// such a site may well know), with and without credentials, and as an opaque request. It must
// read no answer. The service's log, checked by the caller, shows that it did no work.
//
// usage: node hostile-origin.mjs HOSTILE_PAGE_URL SERVER_URL DOCUMENT KEY
// Exits 1 with the reason when any answer was readable.
import { chromium } from 'playwright-core';
import { keyBytes, encipher, toBase64 } from '../src/cipher.js';

const [hostileUrl, serverUrl, documentPath, key] = process.argv.slice(2);
if (!key) {
  console.error('usage: node hostile-origin.mjs HOSTILE_PAGE_URL SERVER_URL DOCUMENT KEY');
  process.exit(2);
}
const openForm = `f=${encodeURIComponent(toBase64(encipher(documentPath, keyBytes(key))))}`;

const browser = await chromium.launch({
  executablePath: process.env.QV_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(hostileUrl);
  const attempts = await page.evaluate(async ({ server, form }) => {
    const results = [];
    for (const [route, body] of [['/oesList', ''], ['/open', form]]) {
      for (const options of [{ credentials: 'omit' }, { credentials: 'include' }, { mode: 'no-cors' }]) {
        const attempt = { route, options: JSON.stringify(options) };
        try {
          const response = await fetch(server + route, {
            method: 'POST', body, headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, ...options,
          });
          attempt.type = response.type;
          attempt.read = await response.text();
        } catch (error) {
          attempt.blocked = error.message;
        }
        results.push(attempt);
      }
    }
    return results;
  }, { server: serverUrl, form: openForm });
  for (const attempt of attempts) console.log(JSON.stringify(attempt));
  const readable = attempts.filter((attempt) => attempt.blocked === undefined && attempt.read !== '');
  if (readable.length > 0) throw new Error(`a hostile page read answers: ${JSON.stringify(readable)}`);
  console.log(`all ${attempts.length} attempts of the hostile page were unreadable`);
} catch (error) {
  console.error(error.message);
  process.exitCode = 1;
} finally {
  await browser.close();
}
