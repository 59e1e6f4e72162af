// One signing timed from /signSeal to progress 100, the progress asked for every millisecond:
// opens DOCUMENT, warms the provider with /sealList, signs page PAGE with seal "demo" through
// PROVIDER, and prints {"seconds": ..., "progress": ...}. With COUNT, COUNT signings, each of the
// document opened afresh (never saved), and "seconds" is the median.
//   node sign_once.mjs PORT DOCUMENT PROVIDER PAGE [COUNT]
import http from 'node:http';
import { createCipheriv, createDecipheriv } from 'node:crypto';

const [port, documentPath, provider, pageId, countText] = process.argv.slice(2);
const count = Number(countText || 1);
const key = Buffer.from('9081726354453627');
const agent = new http.Agent({ keepAlive: false });

const encipher = (text) => {
  const cipher = createCipheriv('aes-128-ecb', key, null);
  return Buffer.concat([cipher.update(Buffer.from(text)), cipher.final()]).toString('base64');
};
const decipher = (base64) => {
  const cipher = createDecipheriv('aes-128-ecb', key, null);
  return Buffer.concat([cipher.update(Buffer.from(base64, 'base64')), cipher.final()]).toString();
};

function post(route, args) {
  const body = new URLSearchParams(Object.entries(args).map(([name, value]) => [name, encipher(value)])).toString();
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: '127.0.0.1', port, path: route, method: 'POST', agent,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) },
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const envelope = /^<qv l="(\d*)">([^<]*)<\/qv>$/.exec(Buffer.concat(chunks).toString());
        if (!envelope || envelope[1] === '') return reject(new Error(`${route} was refused`));
        resolve(decipher(envelope[2]));
      });
    });
    request.on('error', reject);
    request.end(body);
  });
}

const times = [];
let progress;
for (let i = 0; i < count; ++i) {
  const session = await post('/open', { f: documentPath });
  await post('/sealList', { u: session, sp: provider });
  const started = performance.now();
  const task = await post('/signSeal', {
    u: session, d: '0', p: pageId, i: 'demo', x: '10', y: '10', b: 'false', sp: provider,
  });
  for (;;) {
    progress = Number(await post('/signProgress', { u: session, t: task }));
    if (progress === 100 || progress < 0) break;
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  times.push((performance.now() - started) / 1000);
  await post('/close', { u: session }).catch(() => {});
  if (progress !== 100) break;
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ seconds: times[Math.floor((times.length - 1) / 2)], progress }));
