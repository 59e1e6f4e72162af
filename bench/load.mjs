// Load generator for bench/load.sh: holds IDLE connections open without a byte sent, and runs
// SESSIONS concurrent sessions that open a document, read and write entries, sign page 1 (polling
// the progress), download the package and close it, over and over, for SECONDS seconds.
// Prints one JSON object: requests, requests per second, latency percentiles per route, errors by
// kind, the number of sessions the server made, and how many idle connections the server still
// held at the end.
//   node load.mjs PORT DOCUMENT SECONDS SESSIONS IDLE
import http from 'node:http';
import net from 'node:net';
import { createCipheriv, createDecipheriv } from 'node:crypto';

const [port, documentPath, seconds, sessions, idle] = process.argv.slice(2);
const key = Buffer.from('9081726354453627');
const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });

const encipher = (text) => {
  const cipher = createCipheriv('aes-128-ecb', key, null);
  return Buffer.concat([cipher.update(Buffer.from(text)), cipher.final()]).toString('base64');
};
const decipher = (base64) => {
  const cipher = createDecipheriv('aes-128-ecb', key, null);
  return Buffer.concat([cipher.update(Buffer.from(base64, 'base64')), cipher.final()]);
};

const sessionIds = new Set();
const latencies = new Map();  // route -> [ms]
const errors = new Map();     // kind -> count
let requests = 0;
const fail = (kind) => errors.set(kind, (errors.get(kind) ?? 0) + 1);

// Each session keeps its cookie as a browser does, so that every /open of a worker reuses the
// worker's session (a new open replaces the session's document).
function post(route, args, jar = {}) {
  const body = new URLSearchParams(Object.entries(args).map(([name, value]) => [name, encipher(value)])).toString();
  const started = performance.now();
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: '127.0.0.1', port, path: route, method: 'POST', agent,
      headers: {
        'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body),
        ...(jar.cookie ? { Cookie: jar.cookie } : {}),
      },
    }, (response) => {
      const cookie = response.headers['set-cookie']?.[0];
      if (cookie) jar.cookie = cookie.split(';')[0];
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        requests++;
        const list = latencies.get(route) ?? [];
        list.push(performance.now() - started);
        latencies.set(route, list);
        const text = Buffer.concat(chunks).toString();
        const envelope = /^<qv l="(\d*)">([^<]*)<\/qv>$/.exec(text);
        if (response.statusCode !== 200 || !envelope) return reject(new Error(`${route} answered badly`));
        resolve(envelope[1] === '' ? null : decipher(envelope[2]));
      });
    });
    request.on('error', (error) => reject(new Error(`${route} ${error.code ?? error.message}`)));
    request.end(body);
  });
}

async function must(route, args, { empty = false, jar } = {}) {
  const answer = await post(route, args, jar);
  if (answer === null && !empty) throw new Error(`${route} refused`);
  return answer;
}

async function session(deadline, worker) {
  const jar = {};
  while (performance.now() < deadline) {
    try {
      const u = (await must('/open', { f: documentPath }, { jar })).toString();
      sessionIds.add(u);
      await must('/read', { u, f: 'Doc_0/Document.xml' });
      await must('/write', { u, f: `Doc_0/Load_${worker}.xml`, v: `<load worker="${worker}"/>` }, { empty: true });
      await must('/read', { u, f: `Doc_0/Load_${worker}.xml` });
      const t = (await must('/signSeal', {
        u, sp: 'dev', d: '0', p: '1', i: 'demo', x: '20', y: '20', b: 'false',
      })).toString();
      for (;;) {
        const progress = Number((await must('/signProgress', { u, t })).toString());
        if (progress < 0) throw new Error(`signing ended at ${progress}`);
        if (progress === 100) break;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      await must('/download', { u });
      await must('/close', { u }, { empty: true });
    } catch (error) {
      fail(error.message);
    }
  }
}

// Idle connections: connected, silent; the server may only close them after its read time-out.
const held = [];
let idleClosed = 0;
await Promise.all(Array.from({ length: Number(idle) }, () => new Promise((resolve) => {
  const socket = net.connect(Number(port), '127.0.0.1', resolve);
  socket.on('error', () => { fail('idle connection failed'); resolve(); });
  socket.on('close', () => idleClosed++);
  held.push(socket);
})));

const started = performance.now();
const deadline = started + Number(seconds) * 1000;
await Promise.all(Array.from({ length: Number(sessions) }, (_, worker) => session(deadline, worker)));
const elapsed = (performance.now() - started) / 1000;
const stillOpen = held.length - idleClosed;
held.forEach((socket) => socket.destroy());

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const routes = {};
for (const [route, list] of latencies) {
  list.sort((a, b) => a - b);
  routes[route] = {
    count: list.length,
    p50: +percentile(list, 50).toFixed(2), p90: +percentile(list, 90).toFixed(2),
    p99: +percentile(list, 99).toFixed(2), max: +list[list.length - 1].toFixed(2),
  };
}
console.log(JSON.stringify({
  seconds: +elapsed.toFixed(1), requests, requests_per_second: +(requests / elapsed).toFixed(1),
  errors: Object.fromEntries(errors), sessions: sessionIds.size, idle_connections_still_open: stillOpen, routes,
}, null, 1));
