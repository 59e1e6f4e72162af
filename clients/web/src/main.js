// The sealing page: open a document and see its signatures checked, choose a provider and a seal,
// click where the stamp goes (or find a text to centre it on), sign while the progress bar follows
// the run, then save or download the sealed package.
import { Api, ApiError } from './api.js';
import { renderPages } from './pages.js';

const defaultServer = 'http://127.0.0.1:8099';
const defaultKey = '9081726354453627';  // the service's default key; set your own on both sides
const progressInterval = 300;
const $ = (id) => document.getElementById(id);

const state = {
  api: null,
  session: '',
  location: '',
  pages: [],  // as /pages lists them: id, width and height in millimetres, ...
  pageIds: [],
  seal: null,
  placement: null,  // { pageIndex, x, y } in millimetres of the page, the stamp's top-left corner
  pixelsPerMm: [],  // of each rendered page
  signing: false,
};

const crossPageChosen = () => document.querySelector('input[name=mode]:checked').value === 'cross';

function show(text, kind = 'info') {
  const message = $('message');
  message.textContent = text;
  message.className = kind;
  message.hidden = false;
}

// Runs an action of the user; whatever fails is shown in words, never swallowed.
async function run(action) {
  document.body.classList.add('busy');
  try {
    await action();
  } catch (error) {
    show(error instanceof Error ? error.message : String(error), 'error');
  } finally {
    document.body.classList.remove('busy');
    refreshButtons();
  }
}

function refreshButtons() {
  const open = state.session !== '';
  const crossPage = crossPageChosen();
  $('sign').disabled = !open || state.signing || !state.seal || (!crossPage && !state.placement);
  $('save').disabled = !open || state.signing;
  $('download').disabled = !open || state.signing;
  $('open').disabled = state.signing;
  $('find').disabled = !open || state.signing;
}

function connect() {
  state.api = new Api($('server-url').value.trim() || defaultServer, $('key').value);
  const url = new URL(window.location.href);
  url.searchParams.set('server', state.api.serverUrl);
  window.history.replaceState(null, '', url);
}

async function listProviders() {
  connect();
  const providers = await state.api.providersWithCredentialCheck();
  const select = $('provider');
  select.replaceChildren(...providers.map(({ p, pn }) => new Option(`${pn} (${p})`, p)));
  select.disabled = providers.length === 0;
  if (providers.length === 0) show('The service has no seal provider configured.', 'error');
}

async function listSeals() {
  state.seal = null;
  const list = $('seals');
  list.replaceChildren();
  if (!state.session || !$('provider').value) return;
  const seals = await state.api.seals(state.session, $('provider').value);
  if (seals.length === 0) show(`The provider ${$('provider').value} lists no seal.`, 'error');
  for (const [index, seal] of seals.entries()) {
    const radio = Object.assign(document.createElement('input'), { type: 'radio', name: 'seal', value: seal.id });
    radio.addEventListener('change', () => { state.seal = seal; drawPreview(); refreshButtons(); });
    const image = Object.assign(document.createElement('img'), { src: seal.img, alt: seal.name });
    const text = document.createElement('span');
    text.append(seal.name || seal.id, Object.assign(document.createElement('small'), {
      textContent: `${seal.id} · ${seal.width} × ${seal.height} mm`,
    }));
    const label = document.createElement('label');
    label.append(radio, image, text);
    const item = document.createElement('li');
    item.append(label);
    list.append(item);
    if (index === 0) { radio.checked = true; state.seal = seal; }
  }
  drawPreview();
}

// Draws the listed pages from the service's drawing copy; a page the renderer cannot draw is an
// empty frame of its size, which takes a seal all the same. Answers why pages are not drawn, or ''.
async function showDocument() {
  const viewer = $('viewer');
  const width = Math.min(820, viewer.clientWidth - 20);
  const { pages, pixelsPerMm, failure } = await renderPages(await state.api.viewCopy(state.session),
    width, state.pages);
  viewer.replaceChildren();
  state.pixelsPerMm = pages.map(() => pixelsPerMm);
  pages.forEach(({ element, drawn }, pageIndex) => {
    const listed = state.pages[pageIndex];
    const frame = document.createElement('div');
    frame.className = drawn ? 'page' : 'page not-drawn';
    Object.assign(frame.dataset, {
      pageIndex, pageId: listed.id, widthMm: listed.width, heightMm: listed.height, drawn,
      pixelsPerMm,
    });
    frame.append(element);
    frame.addEventListener('click', (event) => place(frame, pixelsPerMm, event));
    viewer.append(frame);
  });
  drawPreview();
  return pages.every(({ drawn }) => drawn) ? '' : failure || 'the renderer could not draw them';
}

// The words for pages that are shown as frames.
function notDrawn(failure) {
  return `Some pages could not be drawn (${failure}): they are shown as empty frames of their size, `
    + 'where you can still place, find and seal.';
}

// The seal centred on the point (x, y) of a page, in millimetres, kept inside the page.
function centreSealAt(pageIndex, x, y) {
  const frame = document.querySelector(`.page[data-page-index="${pageIndex}"]`);
  const pixelsPerMm = state.pixelsPerMm[pageIndex];
  if (!frame || !pixelsPerMm) return;
  const box = frame.getBoundingClientRect();
  const seal = state.seal ?? { width: 40, height: 40 };
  const within = (value, room) => Math.max(0, Math.min(Math.round(value), Math.floor(room)));
  state.placement = {
    pageIndex,
    x: within(x - seal.width / 2, box.width / pixelsPerMm - seal.width),
    y: within(y - seal.height / 2, box.height / pixelsPerMm - seal.height),
    pixelsPerMm,
  };
  drawPreview();
  refreshButtons();
}

// A click centres the seal on the point clicked.
function place(frame, pixelsPerMm, event) {
  if (state.signing) return;
  const box = frame.getBoundingClientRect();
  centreSealAt(Number(frame.dataset.pageIndex), (event.clientX - box.left) / pixelsPerMm,
    (event.clientY - box.top) / pixelsPerMm);
}

function scrollToPage(pageIndex) {
  const frame = document.querySelector(`.page[data-page-index="${pageIndex}"]`);
  if (!frame) return;
  frame.scrollIntoView({ behavior: 'smooth', block: 'center' });
  frame.classList.remove('flash');
  void frame.offsetWidth;  // restarts the highlight
  frame.classList.add('flash');
}

// How each status reads: a mark, its words and a colour (style.css). "intact" is neutral: the
// bytes hold, but nothing here vouches for who made the seal.
const kStatuses = {
  trusted: { mark: '✓', words: 'trusted' },
  intact: { mark: '○', words: "intact, but the seal's issuer is not trusted here" },
  invalid: { mark: '✗', words: 'invalid' },
  indeterminate: { mark: '?', words: 'could not be fully checked' },
};

function statusOf(signature) {
  // A service from before the statuses said valid or not.
  return signature.status || (signature.valid ? 'intact' : 'invalid');
}

// The checks behind a status, shown on request: each with its result and what it found.
function checksOf(signature) {
  const details = Object.assign(document.createElement('details'), { className: 'checks' });
  details.append(Object.assign(document.createElement('summary'), { textContent: 'Checks' }));
  const list = document.createElement('ul');
  for (const check of signature.checks || []) {
    const text = check.detail || check.reason;
    list.append(Object.assign(document.createElement('li'), {
      className: check.result,
      textContent: `${check.name}: ${check.result}${text ? ` (${text})` : ''}`,
    }));
  }
  if (signature.changed_after?.length) {
    list.append(Object.assign(document.createElement('li'), {
      className: 'indeterminate',
      textContent: `not covered by this signature: ${signature.changed_after.join(', ')}`,
    }));
  }
  for (const note of signature.notes || []) {
    list.append(Object.assign(document.createElement('li'), { className: 'note', textContent: note }));
  }
  details.append(list);
  return details;
}

// The signatures as the service checks them: a mark and the status in words, the seal, the signer,
// the time and, for one that does not hold, the reasons; the checks on request. Choosing one
// shows the page its stamp is on.
async function listSignatures() {
  const list = $('signatures');
  list.replaceChildren();
  const report = await state.api.signatures(state.session);
  const counts = {};
  for (const signature of report) counts[statusOf(signature)] = (counts[statusOf(signature)] || 0) + 1;
  $('signatures-info').textContent = report.length === 0
    ? 'The document has no signature.'
    : Object.keys(kStatuses).filter((status) => counts[status])
      .map((status) => `${counts[status]} ${status}`).join(', ') + ` of ${report.length}.`;
  for (const signature of report) {
    const status = statusOf(signature);
    const item = document.createElement('li');
    item.className = status;
    const button = Object.assign(document.createElement('button'), { type: 'button' });
    const mark = Object.assign(document.createElement('span'), {
      className: 'mark', textContent: kStatuses[status]?.mark ?? '?', title: status,
    });
    const what = signature.seal?.name || (signature.type === 'Sign' ? 'Signature' : `Signature ${signature.id}`);
    const words = Object.assign(document.createElement('small'), {
      className: 'status', textContent: kStatuses[status]?.words ?? status,
    });
    const when = signature.signing_time
      ? `${signature.signing_time}${signature.time_source === 'timestamp' ? ' (time-stamped)' : ''}`
      : signature.time;
    const details = Object.assign(document.createElement('small'), {
      textContent: [signature.signer, when,
        signature.certificate?.expired ? 'certificate expired since' : ''].filter(Boolean).join(' · '),
    });
    const text = document.createElement('span');
    text.append(what, words, details);
    for (const problem of signature.problems) {
      text.append(Object.assign(document.createElement('small'), { className: 'problem', textContent: problem }));
    }
    button.append(mark, text);
    const pageIndex = state.pageIds.indexOf(signature.pages[0]);
    button.disabled = pageIndex < 0;
    button.addEventListener('click', () => scrollToPage(pageIndex));
    item.append(button, checksOf(signature));
    list.append(item);
  }
}

// What the service's audit trail recorded of the open document: signings with their outcome,
// saves and downloads of what it sealed, newest last.
async function listHistory() {
  const records = await state.api.history(state.location);
  const items = [];
  $('history-info').textContent = records.length === 0
    ? 'The service has recorded nothing of this document (or keeps no audit trail).'
    : `The last ${records.length} record(s) of the audit trail.`;
  for (const record of records) {
    const what = record.event === 'signing'
      ? `${record.outcome}: ${record.seal?.name || record.seal?.id || 'seal'} (${record.mode}, page ${(record.pages || []).join(', ')})`
      : `${record.event}${record.target ? ` to ${record.target}` : ''}`;
    const item = Object.assign(document.createElement('li'), {
      className: record.outcome === 'signed' || record.event !== 'signing' ? 'ok' : 'failed',
    });
    item.append(`#${record.seq} ${what}`, Object.assign(document.createElement('small'), {
      textContent: [record.time, record.client?.address, record.reason].filter(Boolean).join(' · '),
    }));
    items.push(item);
  }
  // Replaced at once: the panel never shows empty while a newer list comes.
  $('history').replaceChildren(...items);
}

// The places where a text stands; choosing one centres the seal on it.
async function findText() {
  const list = $('text-matches');
  list.replaceChildren();
  const text = $('find-text').value;
  if (!text) return;
  const matches = await state.api.findText(state.session, text);
  if (matches.length === 0) show(`"${text}" is not in the document's text.`, 'error');
  for (const match of matches) {
    const button = Object.assign(document.createElement('button'), {
      type: 'button',
      textContent: `Page ${match.index + 1}: ${match.text}`,
      title: `x ${match.x} mm, y ${match.y} mm, ${match.w} × ${match.h} mm`,
    });
    button.addEventListener('click', () => {
      document.querySelector('input[name=mode][value=single]').checked = true;
      centreSealAt(match.index, match.x + match.w / 2, match.y + match.h / 2);
      scrollToPage(match.index);
    });
    const item = document.createElement('li');
    item.append(button);
    list.append(item);
  }
}

function drawPreview() {
  document.querySelectorAll('.stamp-preview').forEach((preview) => preview.remove());
  const { placement, seal } = state;
  const crossPage = crossPageChosen();
  $('placement').textContent = crossPage
    ? 'Every page gets a slice of the seal at its right edge.'
    : placement
      ? `Page ${placement.pageIndex + 1} (ID ${state.pageIds[placement.pageIndex] ?? '?'}), x ${placement.x} mm, y ${placement.y} mm.`
      : 'Click on a page where the seal goes.';
  if (crossPage || !placement || !seal) return;
  const frame = document.querySelector(`.page[data-page-index="${placement.pageIndex}"]`);
  if (!frame) return;
  const scale = placement.pixelsPerMm;
  const preview = document.createElement('div');
  preview.className = 'stamp-preview';
  Object.assign(preview.style, {
    left: `${placement.x * scale}px`, top: `${placement.y * scale}px`,
    width: `${seal.width * scale}px`, height: `${seal.height * scale}px`,
  });
  preview.append(Object.assign(document.createElement('img'), { src: seal.img, alt: '' }));
  frame.append(preview);
}

async function openDocument() {
  connect();
  const location = $('location').value.trim();
  state.session = '';
  state.placement = null;
  state.session = await state.api.open(location);
  state.location = location;
  state.pages = await state.api.pages(state.session);
  state.pageIds = state.pages.map(({ id }) => id);
  $('document-info').textContent = `${location}: ${state.pages.length} page(s).`;
  $('sign-progress').value = 0;
  $('sign-status').textContent = '';
  $('text-matches').replaceChildren();
  const failure = await showDocument();
  await listSignatures();
  await listHistory();
  if ($('provider').options.length === 0) await listProviders();
  await listSeals();
  show(failure ? `Opened ${location}. ${notDrawn(failure)}` : `Opened ${location}. Choose a seal and click where it goes.`,
    failure ? 'warning' : 'info');
}

// Why a signing failed, in the service's words.
async function failureOf(task, progress) {
  const what = progress === -2 ? 'The seal provider could not sign' : 'The signing failed';
  const { reason } = await state.api.signStatus(state.session, task);
  return reason ? `${what} (progress ${progress}): ${reason}.` : `${what} (progress ${progress}); the service's log says why.`;
}

async function followProgress(task) {
  for (;;) {
    const progress = await state.api.progress(state.session, task);
    if (progress < 0) {
      $('sign-status').textContent = `Failed (${progress}).`;
      throw new ApiError(await failureOf(task, progress));
    }
    $('sign-progress').value = progress;
    $('sign-status').textContent = `${progress}%`;
    if (progress >= 100) return;
    await new Promise((resolve) => setTimeout(resolve, progressInterval));
  }
}

async function sign() {
  const crossPage = crossPageChosen();
  const placement = state.placement ?? { pageIndex: 0, x: 0, y: 0 };
  state.signing = true;
  refreshButtons();
  try {
    $('sign-progress').value = 0;
    $('sign-status').textContent = 'Starting…';
    const task = await state.api.sign(state.session, {
      provider: $('provider').value, pageId: state.pageIds[placement.pageIndex], sealId: state.seal.id,
      x: placement.x, y: placement.y, crossPage,
    });
    await followProgress(task);
    $('sign-status').textContent = 'Signed.';
    state.placement = null;
    const failure = await showDocument();
    await listSignatures();
    await listHistory();
    show(failure ? `Signed; save or download the document. ${notDrawn(failure)}`
      : 'Signed. The pages show the seal; save or download the document.', 'success');
  } finally {
    state.signing = false;
  }
}

async function save() {
  const target = $('save-target').value.trim();
  await state.api.save(state.session, target);
  show(target
    ? `Saved the document with its changes to ${target}. ${state.location} is as it was; a save in place still writes the changes there.`
    : `Saved ${state.location} in place.`, 'success');
  await listHistory();
}

async function download() {
  const bytes = await state.api.download(state.session);
  const name = state.location.split(/[/\\]/).pop().split('?')[0] || 'document.ofd';
  const link = Object.assign(document.createElement('a'), {
    href: URL.createObjectURL(new Blob([bytes], { type: 'application/ofd' })),
    download: name.toLowerCase().endsWith('.ofd') ? name : `${name}.ofd`,
  });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
  await listHistory();
  show(`Downloaded ${link.download} (${bytes.length} bytes).`, 'success');
}

// The key given in the address's fragment (#key=...), which no server ever sees. It goes into the
// key field and leaves the address, so that it stays in neither the history nor a bookmark.
function keyFromFragment() {
  const fragment = new URLSearchParams(window.location.hash.slice(1));
  const key = fragment.get('key');
  if (key === null) return null;
  const url = new URL(window.location.href);
  url.hash = '';
  window.history.replaceState(null, '', url);
  return key;
}

function start() {
  const query = new URLSearchParams(window.location.search);
  $('server-url').value = query.get('server') || defaultServer;
  $('key').value = keyFromFragment() ?? defaultKey;
  $('connect').addEventListener('click', () => run(listProviders));
  $('open-form').addEventListener('submit', (event) => { event.preventDefault(); run(openDocument); });
  $('provider').addEventListener('change', () => run(listSeals));
  document.querySelectorAll('input[name=mode]').forEach((radio) => radio.addEventListener('change', () => {
    drawPreview();
    refreshButtons();
  }));
  $('sign').addEventListener('click', () => run(sign));
  $('find-form').addEventListener('submit', (event) => { event.preventDefault(); run(findText); });
  $('save-form').addEventListener('submit', (event) => { event.preventDefault(); run(save); });
  $('download').addEventListener('click', () => run(download));
  if (query.get('document')) $('location').value = query.get('document');
  run(listProviders);
}

start();
