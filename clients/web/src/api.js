// The service's HTTP API: every argument enciphered and in Base64 in a URL-encoded form body, every
// answer an envelope <qv l="N">Base64 of the enciphered result</qv>. A refused request answers the
// bare envelope <qv l=""></qv>, and says why in the header X-QV-Reason, enciphered as arguments
// travel.
import { keyBytes, encipher, decipher, toBase64, fromBase64 } from './cipher.js';

const decoder = new TextDecoder();
const envelopePattern = /^<qv l="(\d*)">([A-Za-z0-9+/=]*)<\/qv>$/;

export class ApiError extends Error {}

// What was learned of each service, by its address, for the life of the page: whether it admits
// requests with credentials. Every Api made for that address uses it.
const credentialsOf = new Map();

export class Api {
  constructor(serverUrl, keyText) {
    this.serverUrl = serverUrl.replace(/\/+$/, '');
    this.key = keyBytes(keyText);
    // A service that names the page's origin lets the browser send the session cookie (a load
    // balancer follows it); one that answers any origin ("*") cannot be called with credentials.
    this.credentials = credentialsOf.get(this.serverUrl) ?? 'include';
  }

  // Learns which of the two kinds of service this is, with /oesList, which changes nothing: a
  // request with credentials that a "*" service's answer does not admit fails like an unreachable
  // service, and is asked again without them. What it learns stays for the service's address.
  async providersWithCredentialCheck() {
    try {
      const providers = await this.providers();
      credentialsOf.set(this.serverUrl, this.credentials);
      return providers;
    } catch (error) {
      if (!(error instanceof ApiError) || !error.unreachable || this.credentials === 'omit') throw error;
      this.credentials = 'omit';
      const providers = await this.providers();
      credentialsOf.set(this.serverUrl, this.credentials);
      return providers;
    }
  }

  // Posts `args` (plain texts or bytes) to `route`; answers the plain result bytes, or null for a
  // route that answers an empty success (/close, /write).
  async call(route, args = {}, { emptyIsSuccess = false } = {}) {
    const form = new URLSearchParams();
    for (const [name, value] of Object.entries(args)) form.set(name, toBase64(encipher(value, this.key)));
    let response;
    try {
      response = await fetch(this.serverUrl + route, { method: 'POST', body: form, credentials: this.credentials });
    } catch (error) {
      throw Object.assign(
        new ApiError(`Could not reach the service at ${this.serverUrl} (${route}): ${error.message}.`),
        { unreachable: true });
    }
    if (response.status === 403) {
      throw new ApiError(`The service does not serve pages from ${window.location.origin}: add it to [server] allowed_origins.`);
    }
    const text = await response.text();
    if (!response.ok) throw new ApiError(`The service answered ${route} with HTTP ${response.status}.`);
    const reason = this.reasonOf(response);
    const envelope = envelopePattern.exec(text);
    if (!envelope) throw new ApiError(`The service's answer to ${route} is not an envelope: ${text.slice(0, 80)}`);
    const [, length, content] = envelope;
    if (length === '') {
      if (emptyIsSuccess) return null;
      throw new ApiError(reason
        ? `The service refused ${route}: ${reason}`
        : `The service refused ${route} (it answered an empty envelope; its log says why).`);
    }
    let plain;
    try {
      plain = decipher(fromBase64(content), this.key);
    } catch {
      throw new ApiError(`The answer to ${route} does not decipher with this key: set the service's key under "Service".`);
    }
    if (plain.length !== Number(length)) {
      throw new ApiError(`The answer to ${route} is ${plain.length} bytes long, but the envelope says ${length}: is the key the service's?`);
    }
    return plain;
  }

  // The plain reason of a refusal, or '' when the answer gives none.
  reasonOf(response) {
    const header = response.headers.get('X-QV-Reason');
    if (!header) return '';
    try {
      return decoder.decode(decipher(fromBase64(header), this.key));
    } catch {
      return '';
    }
  }

  async callText(route, args) {
    return decoder.decode(await this.call(route, args));
  }

  open(location) { return this.callText('/open', { f: location }); }
  close(session) { return this.call('/close', { u: session }, { emptyIsSuccess: true }); }
  read(session, entry) { return this.call('/read', { u: session, f: entry }); }
  download(session) { return this.call('/download', { u: session }); }
  // The package laid out for drawing only: every location in its plainest form.
  viewCopy(session, docIndex = 0) { return this.call('/viewCopy', { u: session, d: String(docIndex) }); }

  // The pages the document lists, in order: [{ id, index, loc, entry, width, height, size, problem }].
  async pages(session, docIndex = 0) {
    return JSON.parse(await this.callText('/pages', { u: session, d: String(docIndex) }));
  }

  async providers() {
    return JSON.parse(await this.callText('/oesList')) ?? [];
  }

  async seals(session, provider) {
    return JSON.parse(await this.callText('/sealList', { u: session, sp: provider })) ?? [];
  }

  // Empty `target`: in place; a path or an http:// address: a copy there. "0" is success.
  async save(session, target) {
    const args = { u: session };
    if (target) args.f = target;
    const code = await this.callText('/save', args);
    if (code !== '0') throw new ApiError('The service could not save the document (its log says why).');
  }

  sign(session, { provider, docIndex = 0, pageId, sealId, x, y, crossPage }) {
    return this.callText('/signSeal', {
      u: session, sp: provider, d: String(docIndex), p: pageId, i: sealId,
      x: String(x), y: String(y), b: crossPage ? 'true' : 'false',
    });
  }

  // The report of the document's signatures, checked by the service with no provider.
  async signatures(session, docIndex = 0) {
    return JSON.parse(await this.callText('/signatures', { u: session, d: String(docIndex) }));
  }

  // Where `text` stands: [{ page, index, x, y, w, h, text }] in millimetres of the page.
  async findText(session, text, docIndex = 0) {
    return JSON.parse(await this.callText('/findText', { u: session, d: String(docIndex), k: text }));
  }

  // The newest records of the service's audit trail for the document at `location`, oldest first:
  // [{ seq, time, event, outcome, reason, seal, target, ... }].
  async history(location, count = 20) {
    return JSON.parse(await this.callText('/auditList', { f: location, n: String(count) })) ?? [];
  }

  // { progress, reason }: why a signing failed, once it has.
  async signStatus(session, task) {
    return JSON.parse(await this.callText('/signStatus', { u: session, t: task }));
  }

  async progress(session, task) {
    const text = await this.callText('/signProgress', { u: session, t: task });
    const value = Number.parseInt(text, 10);
    if (Number.isNaN(value)) throw new ApiError(`The progress "${text}" is not a number.`);
    return value;
  }
}
