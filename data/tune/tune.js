// The tuning page. It keeps the values the server last accepted, sends the
// whole set on every change (at most one request in flight; changes made
// meanwhile are merged into the next one, so superseded states are never
// sent), and draws the raw pictures the server answers with.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const W = 1024, H = 640;

const tune = {
  meta: null, session: null, values: null, accepted: null, loaded: null,
  luts: [], cardVersion: 0, haveCard: -1, separationKey: '',
  before: null, after: null,
  inFlight: false, dirty: false, changedAt: null,
};
// What the browser test and the benchmark read.
window.tuneStats = { renders: 0, latencies: [], serverMs: [], refused: 0, lastHeader: null, busy: true };

function api(path, options = {}) {
  const headers = { 'X-Tune-Token': token };
  let body = options.body;
  if (options.json !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(options.json);
  } else if (body !== undefined) {
    headers['Content-Type'] = 'application/octet-stream';
  }
  return fetch(path, { method: options.method || (body !== undefined ? 'POST' : 'GET'), headers, body,
                       cache: 'no-store', credentials: 'omit' });
}

async function failureText(res) {
  try {
    const j = await res.json();
    return { text: j.error || ('HTTP ' + res.status), field: j.field || '' };
  } catch (e) {
    return { text: 'HTTP ' + res.status, field: '' };
  }
}

function setStatus(text, kind) {
  const s = $('status');
  s.textContent = text;
  s.className = 'status' + (kind ? ' ' + kind : '');
}

function showMessage(text, ok) {
  const m = $('message');
  m.textContent = text;
  m.className = 'message' + (ok ? ' ok' : '');
}

function clearMessage() { $('message').className = 'message hidden'; }

function markRefused(field) {
  document.querySelectorAll('input.refused').forEach((e) => e.classList.remove('refused'));
  if (!field) return;
  document.querySelectorAll('[data-field="' + CSS.escape(field) + '"]').forEach((e) => e.classList.add('refused'));
}

const clone = (v) => JSON.parse(JSON.stringify(v));

// ---- Values by path: "channels.Y.Kernel.3", "settings.WrinkleXfactor", "print.offset"
function getPath(obj, path) {
  return path.split('.').reduce((o, k) => o[k], obj);
}
function setPath(obj, path, value) {
  const keys = path.split('.');
  const last = keys.pop();
  keys.reduce((o, k) => o[k], obj)[last] = value;
}

// ---- Rendering

function changed() {
  if (tune.changedAt === null) tune.changedAt = performance.now();
  tune.dirty = true;
  if (!tune.inFlight) pump();
}

async function pump() {
  tune.inFlight = true;
  window.tuneStats.busy = true;
  while (tune.dirty) {
    if (tune.needBefore) await renderBefore();
    tune.dirty = false;
    const since = tune.changedAt;
    tune.changedAt = null;
    const sent = clone(tune.values);
    const separationKey = tune.cardVersion + '/' + sent.print.black;
    const wants = { card: tune.haveCard !== tune.cardVersion, separation: separationKey !== tune.separationKey };
    setStatus('rendering…', 'busy');
    let res;
    try {
      res = await api('/api/render', { json: { session: tune.session, values: sent, wants } });
    } catch (e) {
      setStatus('the server does not answer', 'bad');
      showMessage('The server does not answer (' + e.message + '). Is plvraster tune still running?');
      break;
    }
    if (!res.ok) {
      const f = await failureText(res);
      window.tuneStats.refused += 1;
      setStatus('refused', 'bad');
      showMessage('Refused: ' + f.text);
      markRefused(f.field);
      // What the server refused is not kept; later changes build on the
      // last accepted values.
      if (!tune.dirty) tune.values = clone(tune.accepted);
      else mergeAcceptedExcept(sent);
      continue;
    }
    // Drawn even when newer changes wait: it is the newest state there is,
    // and the next request (with every change made meanwhile) goes out
    // right after; only states that were never sent are dropped.
    const buffer = await res.arrayBuffer();
    tune.accepted = sent;
    draw(buffer, wants, sent);
    if (wants.separation) tune.separationKey = separationKey;
    markRefused('');
    clearMessageIfRefusal();
    await nextFrame();
    const latency = since === null ? 0 : performance.now() - since;
    window.tuneStats.renders += 1;
    window.tuneStats.latencies.push(latency);
    document.body.dataset.renders = String(window.tuneStats.renders);
    $('timing').textContent = 'server ' + window.tuneStats.lastHeader.timing.totalMs.toFixed(1) + ' ms · on screen ' +
                              latency.toFixed(0) + ' ms';
    setStatus('up to date', '');
  }
  tune.inFlight = false;
  window.tuneStats.busy = false;
}

// The before half of the split: the settings the page opened with, on the
// card now loaded.
async function renderBefore() {
  tune.needBefore = false;
  const wants = { card: tune.haveCard !== tune.cardVersion, separation: false };
  const res = await api('/api/render', { json: { session: tune.session, values: tune.opened, wants } });
  if (!res.ok) { tune.before = null; return; }
  const buffer = await res.arrayBuffer();
  keepCard(buffer, wants);
  tune.before = toImageData(parseAnswer(buffer).blobs.simulation);
}

// After a refusal while newer changes wait: keep those newer changes that
// are not the refused value (the refused field goes back).
function mergeAcceptedExcept(refused) {
  const next = clone(tune.accepted);
  const walk = (now, bad, out, path) => {
    for (const k of Object.keys(now)) {
      const p = path ? path + '.' + k : k;
      if (typeof now[k] === 'object' && now[k] !== null) walk(now[k], bad[k], out[k], p);
      else if (now[k] !== bad[k]) out[k] = now[k];
    }
  };
  walk(tune.values, refused, next, '');
  tune.values = next;
}

function clearMessageIfRefusal() {
  const m = $('message');
  if (m.textContent.startsWith('Refused:')) clearMessage();
}

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

function parseAnswer(buffer) {
  const bytes = new Uint8Array(buffer);
  if (String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]) !== 'PLVT') throw new Error('not a render answer');
  const n = new DataView(buffer).getUint32(4, true);
  const header = JSON.parse(new TextDecoder().decode(bytes.subarray(8, 8 + n)));
  const blobs = {};
  for (const b of header.blobs) blobs[b.name] = { ...b, data: bytes.subarray(8 + n + b.offset, 8 + n + b.offset + b.length) };
  return { header, blobs };
}

// Raw rows to canvas pixels, one 32-bit word a pixel (the canvas is RGBA
// in memory, so on a little-endian machine the word is A B G R).
function toImageData(blob) {
  const image = new ImageData(blob.width, blob.height);
  const out = new Uint32Array(image.data.buffer);
  const src = blob.data;
  const n = blob.width * blob.height;
  if (blob.channels === 3) {
    for (let i = 0, j = 0; i < n; ++i, j += 3) out[i] = 0xff000000 | (src[j + 2] << 16) | (src[j + 1] << 8) | src[j];
  } else {
    for (let i = 0; i < n; ++i) out[i] = 0xff000000 | (src[i] * 0x010101);
  }
  return image;
}

function put(id, image) { $(id).getContext('2d').putImageData(image, 0, 0); }

function keepCard(buffer, wants) {
  if (!wants.card) return;
  const { blobs } = parseAnswer(buffer);
  if (blobs.card) {
    put('pic-card', toImageData(blobs.card));
    tune.haveCard = tune.cardVersion;
  }
}

function draw(buffer, wants, sent) {
  const { header, blobs } = parseAnswer(buffer);
  window.tuneStats.lastHeader = header;
  window.tuneStats.serverMs.push(header.timing.totalMs);
  if (blobs.card) {
    put('pic-card', toImageData(blobs.card));
    tune.haveCard = tune.cardVersion;
  }
  for (const p of ['yellow', 'magenta', 'cyan', 'black', 'overlay']) {
    put('pic-' + p, toImageData(blobs[p]));
    const d = $('digest-' + p);
    d.textContent = header.digests[p].slice(0, 16) + '…';
    d.dataset.digest = header.digests[p];
    d.title = 'SHA-256 of the ' + p + ' panel, as in the manifest of plvraster print: ' + header.digests[p];
  }
  if (blobs.separation) put('pic-separation', toImageData(blobs.separation));
  tune.after = toImageData(blobs.simulation);
  if (!tune.before) tune.before = tune.after;
  drawSimulation();

  $('span-text').textContent = 'columns ' + header.span[0] + ' to ' + header.span[1];
  $('span-info').textContent = 'colour span ' + header.span[0] + '–' + header.span[1];
  $('wrinkle-text').textContent = header.wrinkle ? 'on' : 'off';
  $('offset-text').textContent = String(header.finalOffset);
  $('black-kind').textContent = header.resinBlack ? 'resin black' : 'black dye';
  $('separation-info').textContent = header.resinBlack
    ? header.codePixels + ' px code areas, ' + header.shapePixels + ' px dark shapes'
    : 'none: the black is printed as dye';
  drawSpan(header.span);
  showChanges(header.changes);
  void sent;
}

function drawSimulation() {
  if (!tune.after) return;
  const ctx = $('pic-simulation').getContext('2d');
  ctx.putImageData(tune.after, 0, 0);
  const x = Math.round(W * Number($('split').value) / 100);
  if (x > 0 && tune.before) ctx.putImageData(tune.before, 0, 0, 0, 0, x, H);
  const marks = $('split-marks').getContext('2d');
  marks.clearRect(0, 0, W, H);
  if (x > 0 && x < W) {
    marks.fillStyle = 'rgba(255, 40, 40, 0.9)';
    marks.fillRect(x - 1, 0, 3, H);
    marks.font = '600 40px system-ui, sans-serif';
    const label = (text, left) => {
      const w = marks.measureText(text).width + 20;
      const at = left ? Math.max(0, x - w - 8) : Math.min(W - w, x + 8);
      marks.fillStyle = 'rgba(255, 255, 255, 0.85)';
      marks.fillRect(at, H - 62, w, 52);
      marks.fillStyle = 'rgba(20, 20, 30, 0.9)';
      marks.fillText(text, at + 10, H - 22);
    };
    label('before', true);
    label('after', false);
  }
}

function drawSpan(span) {
  const ctx = $('span-marks').getContext('2d');
  ctx.clearRect(0, 0, W, H);
  ctx.fillStyle = 'rgba(30, 40, 60, 0.35)';
  ctx.fillRect(0, 0, span[0], H);
  ctx.fillRect(span[1] + 1, 0, W - span[1] - 1, H);
  ctx.fillStyle = 'rgba(220, 30, 60, 0.9)';
  ctx.fillRect(span[0], 0, 2, H);
  ctx.fillRect(Math.max(0, span[1] - 1), 0, 2, H);
}

function showChanges(changes) {
  const list = $('changes');
  list.textContent = '';
  const all = [...changes.params.map((c) => ({ ...c, where: 'parameters' })),
               ...changes.userScales.map((c) => ({ ...c, where: 'user scales' }))];
  if (all.length === 0) {
    const li = document.createElement('li');
    li.textContent = 'none';
    list.appendChild(li);
  }
  for (const c of all) {
    const li = document.createElement('li');
    li.textContent = c.field + ': ' + c.from + ' → ' + c.to + ' (' + c.where + ')';
    list.appendChild(li);
  }
}

// ---- Loupe: device pixels under the pointer at 1:1 and 4x

function loupe(event) {
  const canvas = event.currentTarget;
  const rect = canvas.getBoundingClientRect();
  const x = Math.floor((event.clientX - rect.left) / rect.width * W);
  const y = Math.floor((event.clientY - rect.top) / rect.height * H);
  for (const [id, scale] of [['loupe-1', 1], ['loupe-4', 4]]) {
    const target = $(id), ctx = target.getContext('2d');
    const w = target.width / scale, h = target.height / scale;
    ctx.imageSmoothingEnabled = false;
    ctx.fillStyle = '#fafafa';
    ctx.fillRect(0, 0, target.width, target.height);
    ctx.drawImage(canvas, x - w / 2, y - h / 2, w, h, 0, 0, target.width, target.height);
    ctx.strokeStyle = 'rgba(255, 0, 0, 0.8)';
    ctx.strokeRect(target.width / 2 - scale / 2 - 0.5, target.height / 2 - scale / 2 - 0.5, scale + 1, scale + 1);
  }
  const p = canvas.getContext('2d').getImageData(Math.min(W - 1, x), Math.min(H - 1, y), 1, 1).data;
  $('loupe-where').textContent = canvas.id.replace('pic-', '') + ' x ' + x + ' y ' + y + ' rgb ' + p[0] + ' ' + p[1] + ' ' + p[2];
}

// ---- Controls

function numberInput(path, range, meaning, step) {
  const input = document.createElement('input');
  input.type = 'number';
  input.step = step || 'any';
  if (range) { input.min = range.min; input.max = range.max; }
  input.dataset.field = path;
  input.dataset.path = path;
  input.title = meaning + (range ? ' (' + range.min + ' to ' + range.max + ')' : '');
  return input;
}

function slider(path, min, max, step, meaning) {
  const s = document.createElement('input');
  s.type = 'range';
  s.min = min; s.max = max; s.step = step;
  s.dataset.path = path;
  s.dataset.field = path;
  s.title = meaning;
  return s;
}

// Every input with data-path follows the values and writes into them.
function bindAll() {
  document.querySelectorAll('input[data-path]').forEach((input) => {
    input.addEventListener('input', () => {
      const text = input.value.trim();
      if (text === '' || text === '-' || text === '.') return;  // still being typed
      const v = Number(text);
      if (!Number.isFinite(v)) {
        showMessage('Refused: ' + input.dataset.path + ': "' + text + '" is not a number');
        markRefused(input.dataset.path);
        return;
      }
      setPath(tune.values, input.dataset.path, v);
      document.querySelectorAll('input[data-path="' + CSS.escape(input.dataset.path) + '"]').forEach((other) => {
        if (other !== input) other.value = v;
      });
      changed();
    });
  });
}

function fillControls() {
  const v = tune.values;
  document.querySelectorAll('input[data-path]').forEach((input) => { input.value = getPath(v, input.dataset.path); });
  $('black-resin').checked = v.print.black === 'resin';
  $('black-dye').checked = v.print.black === 'dye';
  $('whiten').checked = v.print.whiten;
  $('use-overlay').checked = v.print.useOverlay;
  $('gloss').checked = v.print.gloss;
  fillLuts();
}

function fillLuts() {
  for (const [id, kind] of [['colorLut', 'colour'], ['blackLut', 'black']]) {
    const select = $(id);
    select.textContent = '';
    for (const l of tune.luts.filter((x) => x.kind === kind)) {
      const o = document.createElement('option');
      o.value = l.id;
      o.textContent = l.label + (l.id.startsWith('upload') ? ' (uploaded)' : '');
      select.appendChild(o);
    }
    select.value = tune.values.print[id];
  }
  $('files-text').textContent = tune.describe.params + ', ' + labelOf(tune.values.print.colorLut) + ', ' +
                                labelOf(tune.values.print.blackLut);
}

const labelOf = (id) => (tune.luts.find((l) => l.id === id) || { label: id }).label;

function buildControls() {
  const meta = tune.meta;
  // Print settings.
  const offset = $('offset'), offsetSlider = $('offset-slider');
  for (const e of [offset, offsetSlider]) { e.dataset.path = e.dataset.field = 'print.offset'; }
  offset.min = meta.offset.min; offset.max = meta.offset.max;
  const span = $('spanLimit'), spanSlider = $('spanLimit-slider');
  for (const e of [span, spanSlider]) { e.dataset.path = e.dataset.field = 'print.spanLimit'; }
  span.min = meta.spanLimit.min; span.max = meta.spanLimit.max;
  for (const r of document.querySelectorAll('input[name=black]'))
    r.addEventListener('change', () => { tune.values.print.black = r.value; changed(); });
  $('whiten').addEventListener('change', (e) => { tune.values.print.whiten = e.target.checked; changed(); });
  $('use-overlay').addEventListener('change', (e) => { tune.values.print.useOverlay = e.target.checked; changed(); });
  $('gloss').addEventListener('change', (e) => { tune.values.print.gloss = e.target.checked; changed(); });
  for (const id of ['colorLut', 'blackLut'])
    $(id).addEventListener('change', (e) => { tune.values.print[id] = e.target.value; fillLuts(); changed(); });
  $('split').addEventListener('input', drawSimulation);

  // User scales and biases of the 17 channels.
  const body = document.querySelector('#user-table tbody');
  for (const name of meta.channels) {
    const tr = document.createElement('tr');
    const td = (child) => { const c = document.createElement('td'); if (child) c.appendChild(child); tr.appendChild(c); return c; };
    td().textContent = name;
    const sp = 'channels.' + name + '.UserScale', bp = 'channels.' + name + '.UserBias';
    const scaleCell = td(), biasCell = td();
    const s1 = slider(sp, 0, 2, 0.005, meta.userScale.meaning), s2 = numberInput(sp, meta.userScale, meta.userScale.meaning);
    s1.id = 'user-' + name + '-scale'; s2.id = 'user-' + name + '-scale-n';
    const b1 = slider(bp, -0.25, 0.25, 0.001, meta.userBias.meaning), b2 = numberInput(bp, meta.userBias, meta.userBias.meaning);
    b1.id = 'user-' + name + '-bias'; b2.id = 'user-' + name + '-bias-n';
    scaleCell.append(s1, s2);
    biasCell.append(b1, b2);
    const reset = document.createElement('button');
    reset.textContent = 'reset';
    reset.id = 'reset-' + name;
    reset.title = 'Back to scale 1 and bias 0';
    reset.addEventListener('click', () => {
      tune.values.channels[name].UserScale = 1;
      tune.values.channels[name].UserBias = 0;
      for (const e of [s1, s2]) e.value = 1;
      for (const e of [b1, b2]) e.value = 0;
      changed();
    });
    td(reset);
    body.appendChild(tr);
  }

  // A grid of named number fields, each with its meaning on hover.
  const fieldGrid = (entries, pathOf, idOf) => {
    const grid = document.createElement('div');
    grid.className = 'grid';
    for (const e of entries) {
      const label = document.createElement('span');
      label.textContent = e.name;
      label.title = e.meaning;
      const input = numberInput(pathOf(e), e, e.meaning);
      input.id = idOf(e);
      grid.append(label, input);
    }
    return grid;
  };

  // The seven settings.
  $('settings').appendChild(fieldGrid(meta.settings, (s) => 'settings.' + s.name, (s) => 's-' + s.name));

  // Every channel's ten values and thirteen kernel taps.
  const channels = $('channels');
  for (const name of meta.channels) {
    const d = document.createElement('details');
    if (name === 'Y') d.open = true;
    const summary = document.createElement('summary');
    summary.textContent = name;
    d.appendChild(summary);
    d.appendChild(fieldGrid(meta.rowValues, (r) => 'channels.' + name + '.' + r.name, (r) => 'p-' + name + '-' + r.name));
    const kernelTitle = document.createElement('div');
    kernelTitle.textContent = 'kernel taps 0–12';
    kernelTitle.title = meta.kernel.meaning;
    d.appendChild(kernelTitle);
    const kernel = document.createElement('div');
    kernel.className = 'kernel';
    for (let t = 0; t < 13; ++t) {
      const input = numberInput('channels.' + name + '.Kernel.' + t, meta.kernel, 'tap ' + t + ': ' + meta.kernel.meaning);
      input.id = 'p-' + name + '-Kernel-' + t;
      kernel.appendChild(input);
    }
    d.appendChild(kernel);
    channels.appendChild(d);
  }
  bindAll();
  document.querySelectorAll('canvas.picture').forEach((c) => c.addEventListener('mousemove', loupe));
}

// ---- Loading, saving, downloading

function describeSession(d) {
  tune.describe = d;
  tune.luts = d.luts;
  tune.cardVersion = d.card.version;
  tune.loaded = d.loaded;
  $('card-label').textContent = d.card.label;
  $('overlay-label').textContent = d.overlay ? '(' + d.overlay + ')' : '(none loaded)';
  $('params-label').textContent = d.params + (d.userScales ? ' + ' + d.userScales : '');
  $('overwrite-box').classList.toggle('hidden', !d.saveNeedsConfirm);
  $('save').title = 'Write ' + d.saveTo + ' (through the engine\'s writer) and the user scales beside it';
}

async function upload(kind, file) {
  setStatus('loading ' + file.name + '…', 'busy');
  window.tuneStats.busy = true;
  const fit = $('fit').value;
  const res = await api('/api/load/' + kind + '?session=' + encodeURIComponent(tune.session) + '&name=' +
                        encodeURIComponent(file.name) + '&fit=' + fit, { body: file });
  if (!res.ok) {
    const f = await failureText(res);
    setStatus('refused', 'bad');
    showMessage('Refused: ' + f.text);
    window.tuneStats.refused += 1;
    window.tuneStats.busy = tune.inFlight;
    return;
  }
  const d = await res.json();
  describeSession(d);
  if (kind === 'params' || kind === 'userscales') tune.values = clone(d.values);
  if (kind === 'colorlut') tune.values.print.colorLut = d.lut;
  if (kind === 'blacklut') tune.values.print.blackLut = d.lut;
  if (kind === 'overlay') tune.values.print.useOverlay = true;
  if (kind === 'card') tune.needBefore = true;
  fillControls();
  showMessage('Loaded ' + file.name + '.' + (d.warnings.length ? ' Warnings: ' + d.warnings.join('; ') : ''),
              d.warnings.length === 0);
  changed();
}

async function guessKind(file, target) {
  const name = file.name.toLowerCase();
  if (name.endsWith('.params')) return 'params';
  if (name.endsWith('.user-scales')) return 'userscales';
  if (name.endsWith('.lut') || name.endsWith('.txt')) {
    const first = (await file.slice(0, 200).text()).split('\n')[0].trim().split(/\s+/);
    return first.length >= 3 ? 'colorlut' : 'blacklut';
  }
  return target && target.closest && target.closest('#pic-overlay') ? 'overlay' : 'card';
}

async function save() {
  const res = await api('/api/save', { json: { session: tune.session, overwriteDefaults: $('overwrite-defaults').checked } });
  if (!res.ok) {
    const f = await failureText(res);
    showMessage('Not saved: ' + f.text);
    if (res.status === 409) $('overwrite-box').classList.remove('hidden');
    return;
  }
  const d = await res.json();
  const n = d.changes.params.length + d.changes.userScales.length;
  showMessage('Saved ' + d.params + ' and ' + d.userScales + ' (' + n + ' change' + (n === 1 ? '' : 's') +
              ' against the loaded files).', true);
}

async function download(kind, filename) {
  const res = await api('/api/download/' + kind + '?session=' + encodeURIComponent(tune.session));
  if (!res.ok) { showMessage('Download failed: ' + (await failureText(res)).text); return; }
  const url = URL.createObjectURL(await res.blob());
  const a = document.createElement('a');
  a.href = url;
  a.download = filename;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function wireFiles() {
  for (const kind of ['card', 'overlay', 'params', 'colorlut', 'blacklut', 'userscales']) {
    $('load-' + kind).addEventListener('change', (e) => {
      const f = e.target.files[0];
      if (f) upload(kind, f);
      e.target.value = '';
    });
  }
  document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', async (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    for (const f of e.dataTransfer.files) await upload(await guessKind(f, e.target), f);
  });
  $('save').addEventListener('click', save);
  $('download-params').addEventListener('click', () => download('params', 'tuned.params'));
  $('download-userscales').addEventListener('click', () => download('user-scales', 'tuned.user-scales'));
}

async function start() {
  try {
    const meta = await api('/api/meta');
    if (!meta.ok) throw new Error((await failureText(meta)).text);
    tune.meta = await meta.json();
    const s = await api('/api/session', { json: {} });
    if (!s.ok) throw new Error((await failureText(s)).text);
    const d = await s.json();
    tune.session = d.session;
    describeSession(d);
    tune.values = clone(d.values);
    tune.accepted = clone(d.values);
    tune.opened = clone(d.values);
  } catch (e) {
    setStatus('cannot start', 'bad');
    showMessage('The page cannot start: ' + e.message);
    return;
  }
  buildControls();
  fillControls();
  wireFiles();
  changed();
}

start();
