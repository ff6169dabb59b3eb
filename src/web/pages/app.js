// SPDX-License-Identifier: GPL-3.0-or-later
// The web view of the plant: one page, four views (Now, Day, Month, Year),
// told by the path. Now follows the live stream; the others read the
// history through the JSON API and draw it with Chart.js, which is loaded
// only when one of them is shown. Every text from the monitor reaches the
// page as textContent, never as markup.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const VIEWS = { '/': 'now', '/day': 'day', '/month': 'month', '/year': 'year' };
  const DAY_NAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const MONTH_NAMES = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
    'October', 'November', 'December'];
  // The Plant window's colours: the plant in the readouts' yellow, each
  // inverter in a colour of its own, the marks in the lamps' lime and red.
  const SLOT_COLORS = ['#ffff00', '#56b4e9', '#e69f00', '#00bea0', '#cc79a7', '#968cff', '#c8c8c8'];
  const GOOD = '#00ff00';
  const BAD = '#ff0000';
  const GRID = '#464646';
  const NOT_WATCHED = 'rgba(128, 128, 128, 0.43)';
  const TOKEN_KEY = 'brelvon-token';
  const HOUR_MS = 3600000;

  let token = sessionStorage.getItem(TOKEN_KEY) || '';
  let view = null;

  // ---------------------------------------------------------------- texts

  function slotColor(slot) { return SLOT_COLORS[slot >= 0 && slot <= 6 ? slot : 6]; }
  function kwhText(wh) { return (wh / 1000).toFixed(3); }
  function mwhText(wh) { return (wh / 1e6).toFixed(6); }
  // The LED panel's figure: the absolute value rounded, halves away from
  // zero, at least six digits; a '-' when negative and not zero.
  function sixDigits(v) {
    if (!Number.isFinite(v)) return Number.isNaN(v) ? 'NaN' : (v < 0 ? '-Inf' : 'Inf');
    const r = Math.round(Math.abs(v));
    return (v < 0 && r !== 0 ? '-' : '') + String(r).padStart(6, '0');
  }
  // "2025-06-10T13:42:05+02:00": the monitor's own clock, shown as it is.
  function clockOf(iso) { return iso ? iso.slice(11, 19) : ''; }
  function dateOf(iso) { return iso ? iso.slice(0, 10) : ''; }
  function offsetMinutes(iso) {
    const m = /([+-])(\d\d):(\d\d)$/.exec(iso || '');
    return m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) : 0;
  }
  function parseDay(text) {
    const m = /^(\d{4})-(\d\d)-(\d\d)$/.exec(text || '');
    return m ? { y: Number(m[1]), m: Number(m[2]), d: Number(m[3]) } : null;
  }
  function isoDay(y, m, d) {
    return String(y).padStart(4, '0') + '-' + String(m).padStart(2, '0') + '-' + String(d).padStart(2, '0');
  }
  function weekday(p) { return new Date(Date.UTC(p.y, p.m - 1, p.d)).getUTCDay(); }
  function dayText(iso) { // "Tue 10 Jun 2025"
    const p = parseDay(iso);
    return p ? DAY_NAMES[weekday(p)] + ' ' + p.d + ' ' + MONTHS[p.m - 1] + ' ' + p.y : iso;
  }
  function shortDay(iso) { // "10 Jun"
    const p = parseDay(iso);
    return p ? p.d + ' ' + MONTHS[p.m - 1] : iso;
  }
  function addDays(iso, n) {
    const p = parseDay(iso);
    const t = new Date(Date.UTC(p.y, p.m - 1, p.d + n));
    return isoDay(t.getUTCFullYear(), t.getUTCMonth() + 1, t.getUTCDate());
  }
  function addMonths(month, n) { // "2025-06"
    const i = Number(month.slice(0, 4)) * 12 + Number(month.slice(5, 7)) - 1 + n;
    return String(Math.floor(i / 12)).padStart(4, '0') + '-' + String(i % 12 + 1).padStart(2, '0');
  }
  function durationText(seconds) { // "2 h 05 min", "12 min 30 s", "45 s"
    const s = Math.max(0, Math.floor(seconds));
    const h = Math.floor(s / 3600), m = Math.floor(s % 3600 / 60), r = s % 60;
    if (h > 0) return h + ' h ' + String(m).padStart(2, '0') + ' min';
    if (m > 0) return m + ' min ' + String(r).padStart(2, '0') + ' s';
    return r + ' s';
  }
  function agoText(seconds) { return durationText(seconds) + ' ago'; }

  // The plant's today, by this browser's clock and the monitor's offset.
  let plantOffset = null;
  function plantToday() {
    const offset = plantOffset === null ? -new Date().getTimezoneOffset() : plantOffset;
    return new Date(Date.now() + offset * 60000).toISOString().slice(0, 10);
  }
  function learnOffset(iso) { if (iso) plantOffset = offsetMinutes(iso); }

  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }
  function clear(el) { while (el.firstChild) el.removeChild(el.firstChild); }
  function cell(row, tag, text, scope) {
    const c = document.createElement(tag);
    c.textContent = text;
    if (scope) c.scope = scope;
    row.appendChild(c);
    return c;
  }

  // ---------------------------------------------------------------- the API

  function headers() { return token ? { Authorization: 'Bearer ' + token } : {}; }

  async function api(path) {
    let reply;
    try {
      // Without options, the first /api/now takes what the page preloaded.
      reply = await (token ? fetch(path, { headers: headers() }) : fetch(path));
    } catch (e) {
      throw new Error('the monitor cannot be reached');
    }
    if (reply.status === 401) {
      askToken();
      throw new Error('the monitor asks for its token');
    }
    if (!reply.ok) {
      let text = 'the monitor answered ' + reply.status;
      try { text = (await reply.json()).error || text; } catch (e) { /* not JSON */ }
      throw new Error(text);
    }
    return reply.json();
  }

  function askToken() {
    const form = $('token-form');
    if (!form.hidden) return;
    form.hidden = false;
    $('token').focus();
  }
  $('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    token = $('token').value.trim();
    sessionStorage.setItem(TOKEN_KEY, token);
    $('token-form').hidden = true;
    show(location.pathname + location.search, false);
  });

  // ---------------------------------------------------------------- Now

  const now = { stream: null, shown: false, cards: [], ages: [], poll: 0, retry: 0, seen: 0, drawn: 0 };

  function setLive(text, state) {
    const el = $('live');
    setText(el, text);
    el.dataset.state = state;
  }

  function card(slot) {
    if (!now.cards[slot]) {
      const node = $('inverter-card').content.firstElementChild.cloneNode(true);
      node.id = 'inverter-' + slot;
      $('inverters').appendChild(node);
      const q = (s) => node.querySelector(s);
      now.cards[slot] = {
        node, name: q('.name'), slot: q('.slot'), lamp: q('.lamp'), status: q('.status'), power: q('.power'),
        daily: q('.daily'), total: q('.total'), caption: q('caption'), when: q('.when'),
        values: Array.from(node.querySelectorAll('tbody tr')).map((tr) => Array.from(tr.querySelectorAll('td'))),
      };
    }
    return now.cards[slot];
  }

  function statusText(inv) {
    if (inv.switched_off) return 'switched off';
    if (inv.status_code === null || inv.status_code === undefined) return 'no status yet';
    return inv.status_text !== null && inv.status_text !== undefined ? inv.status_text : 'state ' + inv.status_code;
  }

  function renderInverter(inv) {
    const c = card(inv.slot);
    const name = inv.name || 'Inverter ' + inv.slot;
    setText(c.name, name);
    setText(c.slot, '(inverter ' + inv.slot + ')');
    c.node.classList.toggle('off', !!inv.switched_off);
    c.lamp.dataset.up = inv.link && inv.link.up ? '1' : '0';
    setText(c.status, statusText(inv) + (inv.polled || inv.switched_off ? '' : ' · not read by Auto-Read'));
    setText(c.power, inv.power_kw === null ? '—' : inv.power_kw.toFixed(3) + ' kW');
    setText(c.daily, inv.daily_energy_wh === null ? '—' : kwhText(inv.daily_energy_wh) + ' kWh');
    setText(c.total, inv.total_energy_wh === null ? '—' : mwhText(inv.total_energy_wh) + ' MWh');
    setText(c.caption, 'Power parameters of ' + name);
    const blocks = (inv.ac || [null, null, null]).concat(inv.dc || [null, null, null]);
    blocks.forEach((b, i) => {
      const cells = c.values[i];
      if (!cells) return;
      setText(cells[0], b ? b.voltage_v + ' V' : '—');
      setText(cells[1], b ? b.current_a + ' A' : '—');
      setText(cells[2], b ? b.power_w + ' W' : '—');
    });
    setText(c.when, inv.power_time ? 'Power parameters of ' + clockOf(inv.power_time) : '');
  }

  function linkState(link) {
    if (!link) return '—';
    return link.up ? 'up' + (link.since ? ' since ' + clockOf(link.since) : '') : 'down';
  }

  function renderLinks(doc) {
    const body = $('links').tBodies[0];
    const links = doc.inverters.map((inv) => ({ name: inv.name || 'Inverter ' + inv.slot, off: inv.switched_off,
      link: inv.link, slot: inv.slot }));
    if (doc.panel) links.push({ name: doc.panel.name || 'LED panel', off: doc.panel.switched_off, link: doc.panel.link, slot: 7 });
    now.ages = [];
    while (body.rows.length > links.length) body.deleteRow(-1);
    links.forEach((l, i) => {
      let row = body.rows[i];
      if (!row) {
        row = body.insertRow();
        cell(row, 'th', '', 'row');
        for (let k = 0; k < 6; ++k) cell(row, 'td', '');
      }
      row.id = 'link-' + l.slot;
      const k = row.cells;
      const link = l.link || {};
      setText(k[0], l.name);
      setText(k[1], l.off ? 'switched off' : linkState(l.link));
      row.dataset.up = link.up ? '1' : '0';
      row.dataset.off = l.off ? '1' : '0';
      if (link.last_answer) {
        now.ages.push({ el: k[2], clock: clockOf(link.last_answer), seconds: link.seconds_since_answer });
      } else {
        setText(k[2], '—');
      }
      setText(k[3], link.answers_today === undefined ? '—' : String(link.answers_today));
      setText(k[4], link.failures_today === undefined ? '—' : String(link.failures_today));
      setText(k[5], typeof link.connected_today_ratio === 'number'
        ? (link.connected_today_ratio * 100).toFixed(1) + ' %' : '—');
      setText(k[6], link.last_error_code ? link.last_error_code + ' ' + (link.last_error_text || '') : '—');
    });
    now.agesAt = performance.now();
    tickAges();
  }

  function tickAges() {
    const extra = (performance.now() - (now.agesAt || 0)) / 1000;
    for (const a of now.ages) {
      setText(a.el, a.clock + (typeof a.seconds === 'number' ? ' (' + agoText(a.seconds + extra) + ')' : ''));
    }
  }

  function renderAlarms(doc) {
    const list = $('alarms');
    clear(list);
    const today = dateOf(doc.time);
    for (const a of doc.alarms || []) {
      const li = document.createElement('li');
      li.dataset.kind = a.kind;
      const when = document.createElement('span');
      when.className = 'when';
      when.textContent = 'since ' + (dateOf(a.raised) === today ? clockOf(a.raised) : dateOf(a.raised) + ' ' + clockOf(a.raised));
      li.append(a.text + ' ', when);
      list.appendChild(li);
    }
    $('alarms-none').hidden = list.childElementCount > 0;
  }

  function renderNow(doc) {
    learnOffset(doc.time);
    const p = doc.plant;
    setText($('plant-power-led'), p ? sixDigits(p.power_kw) : '------');
    setText($('plant-energy-led'), p ? sixDigits(p.energy_mwh) : '------');
    setText($('plant-co2-led'), p ? sixDigits(p.co2_kg) : '------');
    setText($('plant-power'), p ? p.power_kw.toFixed(3) + ' kW' : '');
    setText($('plant-energy'), p ? p.energy_mwh.toFixed(6) + ' MWh' : '');
    setText($('plant-co2'), p ? p.co2_kg.toFixed(1) + ' kg' : '');
    setText($('plant-time'), p && p.time ? 'at ' + clockOf(p.time) : 'no answer yet');
    setText($('auto-read'), doc.auto_read ? 'Auto-Read is on: the monitor reads every inverter in turn.'
      : 'Auto-Read is off: the monitor does not read the inverters now.');
    for (const inv of doc.inverters || []) renderInverter(inv);
    renderLinks(doc);
    renderAlarms(doc);
    setText($('history-state'), doc.history && doc.history.text ? 'History: ' + doc.history.text : '');
    now.drawn += 1;
    // The first values on the page, in the frame that shows them (what the benchmark measures).
    if (now.drawn === 1) requestAnimationFrame(() => { if (!performance.getEntriesByName('values-shown').length) performance.mark('values-shown'); });
    document.body.dataset.nowDrawn = String(now.drawn); // what a browser test waits on
  }

  function takeNow(doc, fromStream) {
    if (!now.shown) return;
    if (!fromStream && now.seen > 0) return; // the stream was quicker and newer
    if (fromStream) now.seen += 1;
    renderNow(doc);
    if (fromStream) setLive('live · ' + clockOf(doc.time), 'live');
  }

  function pollNow() {
    api('/api/now').then((doc) => { takeNow(doc, false); if (now.poll) setLive('read ' + clockOf(doc.time) + ' · not live', 'poll'); })
      .catch((e) => setLive(e.message, 'error'));
  }

  function openStream() {
    const url = '/api/stream' + (token ? '?token=' + encodeURIComponent(token) : '');
    const es = new EventSource(url);
    now.stream = es;
    es.addEventListener('now', (event) => {
      if (now.poll) { clearInterval(now.poll); now.poll = 0; }
      let doc;
      try { doc = JSON.parse(event.data); } catch (e) { return; }
      takeNow(doc, true);
    });
    es.addEventListener('error', () => {
      if (es.readyState === EventSource.CLOSED) {
        // Refused (a full server, a token): read every 5 s, try again in 30 s.
        es.close();
        if (now.stream === es) now.stream = null;
        if (!now.poll) now.poll = setInterval(pollNow, 5000);
        if (!now.retry) now.retry = setTimeout(() => { now.retry = 0; if (now.shown && !now.stream) openStream(); }, 30000);
        setLive('not live: reading every 5 s', 'poll');
      } else {
        setLive('reconnecting…', 'error');
      }
    });
  }

  function showNow() {
    if (now.shown) return;
    now.shown = true;
    now.seen = 0;
    pollNow();
    openStream();
    now.ticker = setInterval(tickAges, 1000);
  }

  function hideNow() {
    if (!now.shown) return;
    now.shown = false;
    if (now.stream) { now.stream.close(); now.stream = null; }
    clearInterval(now.poll);
    clearInterval(now.ticker);
    clearTimeout(now.retry);
    now.poll = now.ticker = now.retry = 0;
    setLive('', 'off');
  }

  // ---------------------------------------------------------------- views

  function pathView(path) { return VIEWS[path] || 'now'; }

  function show(url, push) {
    const u = new URL(url, location.origin);
    const next = pathView(u.pathname);
    if (push) history.pushState(null, '', u.pathname + u.search);
    for (const name of Object.values(VIEWS)) $(name).hidden = name !== next;
    for (const a of document.querySelectorAll('nav a')) {
      if (a.dataset.view === next) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
    document.title = next === 'now' ? 'Brelvon' : 'Brelvon · ' + next[0].toUpperCase() + next.slice(1);
    view = next;
    if (next === 'now') {
      stopRefresh();
      showNow();
    } else {
      hideNow();
      setLive('', 'off');
      showHistory(next, u.searchParams);
    }
  }

  document.querySelector('nav').addEventListener('click', (event) => {
    const a = event.target.closest('a');
    if (!a || event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    if (a.getAttribute('href') !== location.pathname || location.search) show(a.getAttribute('href'), true);
  });
  window.addEventListener('popstate', () => show(location.pathname + location.search, false));
  // Leaving the page ends its stream at once (a browser holds only a few
  // connections to one server); coming back to it starts one again.
  window.addEventListener('pagehide', () => hideNow());
  window.addEventListener('pageshow', (event) => { if (event.persisted && view === 'now') showNow(); });

  // ------------------------------------------------- Day, Month and Year

  let chartLoading = null;
  function loadChart() { // Chart.js, from this server, the first time a chart is drawn
    if (window.Chart) return Promise.resolve(window.Chart);
    if (!chartLoading) {
      chartLoading = new Promise((resolve, reject) => {
        const s = document.createElement('script');
        s.src = '/static/chart.min.js';
        s.onload = () => resolve(window.Chart);
        s.onerror = () => { chartLoading = null; reject(new Error('the charts could not be loaded')); };
        document.head.appendChild(s);
      });
    }
    return chartLoading;
  }

  const TEXT = '#1b1b1b';
  // The plot area black as in the Plant window; the time no monitor ran
  // as grey bands under the lines.
  const plotGround = {
    id: 'plotGround',
    beforeDraw(chart) {
      const a = chart.chartArea;
      if (!a) return;
      chart.ctx.save();
      chart.ctx.fillStyle = '#000';
      chart.ctx.fillRect(a.left, a.top, a.right - a.left, a.bottom - a.top);
      chart.ctx.restore();
    },
  };
  const bands = {
    id: 'bands',
    beforeDatasetsDraw(chart, args, options) {
      const a = chart.chartArea, x = chart.scales.x;
      if (!a || !x || !options.spans) return;
      chart.ctx.save();
      chart.ctx.fillStyle = NOT_WATCHED;
      for (const [from, to] of options.spans) {
        const l = Math.max(a.left, x.getPixelForValue(from)), r = Math.min(a.right, x.getPixelForValue(to));
        if (r > l) chart.ctx.fillRect(l, a.top, r - l, a.bottom - a.top);
      }
      chart.ctx.restore();
    },
  };

  function axis(title, extra) {
    return Object.assign({
      title: { display: true, text: title, color: TEXT, font: { weight: 'bold' } },
      ticks: { color: TEXT }, grid: { color: GRID },
    }, extra);
  }

  function chartOptions(xAxis, yTitle) {
    return {
      animation: false, responsive: true, maintainAspectRatio: false,
      interaction: { mode: 'nearest', axis: 'x', intersect: false },
      plugins: { legend: { position: 'bottom', labels: { color: TEXT, boxWidth: 14, boxHeight: 10 } } },
      scales: { x: xAxis, y: axis(yTitle, { beginAtZero: true }) },
    };
  }

  const hist = { day: { gen: 0 }, month: { gen: 0 }, year: { gen: 0 } };

  function stopRefresh() {
    for (const st of Object.values(hist)) { clearTimeout(st.timer); st.timer = 0; }
  }

  function showHistory(name, params) {
    stopRefresh();
    const key = { day: 'date', month: 'month', year: 'year' }[name];
    const form = { day: /^\d{4}-\d\d-\d\d$/, month: /^\d{4}-\d\d$/, year: /^\d{4}$/ }[name];
    const value = params.get(key);
    load(name, value && form.test(value) ? value : null, false);
  }

  async function load(name, param, quiet) {
    const st = hist[name];
    const gen = ++st.gen;
    st.param = param;
    const summary = $(name + '-summary');
    if (!quiet) setText(summary, (param ? describe(name, param) : 'Now') + ': reading…');
    const chartReady = loadChart();
    let doc, Chart;
    try {
      doc = await api('/api/' + name + (param ? '?' + { day: 'date', month: 'month', year: 'year' }[name] + '=' + param : ''));
      Chart = await chartReady;
    } catch (e) {
      if (gen !== st.gen) return;
      setText(summary, (param ? describe(name, param) + ': ' : '') + e.message);
      $(name + '-chart').parentNode.hidden = true;
      return;
    }
    if (gen !== st.gen || view !== name) return;
    $(name + '-chart').parentNode.hidden = false;
    if (name === 'day') renderDay(Chart, doc);
    else renderPeriod(Chart, name, doc);
    // Drawn once the next frame is (what a screenshot waits on).
    requestAnimationFrame(() => requestAnimationFrame(() => { document.body.dataset.shown = name + ' ' + gen; }));
    // What holds today is read again while shown: the day every minute,
    // the month and the year every five.
    const today = plantToday();
    const current = name === 'day' ? doc.date === today : name === 'month' ? doc.month === today.slice(0, 7)
      : String(doc.year) === today.slice(0, 4);
    if (current) st.timer = setTimeout(() => { if (view === name) load(name, param, true); }, name === 'day' ? 60000 : 300000);
  }

  function describe(name, param) {
    if (name === 'day') return dayText(param);
    if (name === 'month') return MONTH_NAMES[Number(param.slice(5, 7)) - 1] + ' ' + param.slice(0, 4);
    return String(param);
  }

  function draw(Chart, st, canvas, config) {
    if (st.chart && st.chart.config.type === config.type) {
      st.chart.data = config.data;
      st.chart.options = config.options;
      st.chart.update('none');
    } else {
      if (st.chart) st.chart.destroy();
      st.chart = new Chart(canvas, config);
    }
  }

  function fillTable(table, head, rows) {
    const thead = table.tHead, body = table.tBodies[0];
    clear(thead);
    clear(body);
    const hr = thead.insertRow();
    for (const h of head) cell(hr, 'th', h, 'col');
    for (const r of rows) {
      const tr = body.insertRow();
      r.forEach((text, i) => cell(tr, i === 0 ? 'th' : 'td', text, i === 0 ? 'row' : null));
    }
  }

  // Local hours and minutes of a moment, by the offset the monitor gave
  // nearest before it (a day of a change to or from summer time has two).
  function clockAt(offsets, ms) {
    let off = offsets.length ? offsets[0][1] : 0;
    for (const [at, o] of offsets) { if (at <= ms) off = o; else break; }
    return new Date(ms + off * 60000).toISOString().slice(11, 16);
  }

  function renderDay(Chart, doc) {
    learnOffset(doc.start);
    const st = hist.day;
    st.date = doc.date;
    const today = plantToday();
    const isToday = doc.date === today;
    const input = $('day-date');
    input.max = today;
    input.value = doc.date;
    $('day-form').querySelector('[data-step="1"]').disabled = doc.date >= today;

    const offsets = [[Date.parse(doc.start), offsetMinutes(doc.start)]];
    let top = 0, newest = null, plantPoints = 0;
    const datasets = doc.series.map((s) => {
      const data = s.points.map((p) => {
        const x = Date.parse(p.time);
        if (offsetMinutes(p.time) !== offsets[offsets.length - 1][1]) offsets.push([x, offsetMinutes(p.time)]);
        top = Math.max(top, p.average_kw);
        newest = Math.max(newest === null ? x : newest, x + 300000);
        return { x, y: p.average_kw };
      });
      if (s.slot === 0) plantPoints = data.length;
      const color = slotColor(s.slot);
      return {
        label: s.slot === 0 ? 'Plant' : s.name || 'Inverter ' + s.slot, data, borderColor: color, backgroundColor: color,
        borderWidth: s.slot === 0 ? 2.5 : 1.5, pointRadius: data.length < 3 ? 3 : 0, pointHoverRadius: 4,
      };
    });
    const spans = (doc.not_watched || []).map((w) => [Date.parse(w.start), Date.parse(w.end)]);
    if (spans.length) datasets.push({ label: 'not watched', data: [], backgroundColor: NOT_WATCHED, borderColor: NOT_WATCHED });

    // From the first to the last light in whole hours (today to the newest
    // value at least); a day without light shows whole.
    let from = Date.parse(doc.start), to = Date.parse(doc.end);
    if (doc.light) {
      from = Date.parse(doc.light.from);
      to = Date.parse(doc.light.to);
      if (isToday && newest !== null && newest > to) to = from + Math.ceil((newest - from) / HOUR_MS) * HOUR_MS;
    }
    let hours = Math.max(1, Math.ceil((to - from) / HOUR_MS));
    const step = hours <= 12 ? 1 : hours <= 18 ? 2 : 3;
    if (hours % step) { hours += step - hours % step; to = from + hours * HOUR_MS; }

    const options = chartOptions(axis('Local time', {
      type: 'linear', min: from, max: to,
      afterBuildTicks: (scale) => {
        // Half as many hours marked on a narrow chart (a phone).
        const every = (scale.chart.width < 520 && hours > 6 ? 2 : 1) * step * HOUR_MS;
        const ticks = [];
        for (let v = from; v <= to; v += every) ticks.push({ value: v });
        scale.ticks = ticks;
      },
      ticks: { color: TEXT, autoSkip: false, maxRotation: 0, callback: (v) => clockAt(offsets, v) },
    }), 'Power (kW)');
    options.scales.y.suggestedMax = top > 0 ? top * 1.05 : 1;
    options.plugins.bands = { spans };
    options.plugins.tooltip = { callbacks: {
      title: (items) => items.length ? clockAt(offsets, items[0].parsed.x) : '',
      label: (item) => item.dataset.label + ': ' + item.parsed.y.toFixed(3) + ' kW',
    } };
    draw(Chart, st, $('day-chart'), { type: 'line', data: { datasets }, options, plugins: [plotGround, bands] });

    const plant = doc.yields.find((y) => y.slot === 0);
    let text = dayText(doc.date) + ': ' + (plant && plant.wh !== null ? 'plant ' + kwhText(plant.wh) + ' kWh' : 'no yield recorded');
    if (!plantPoints) text += ', no power recorded';
    const unwatched = spans.reduce((sum, [a, b]) => sum + (b - a), 0);
    if (unwatched > 0) text += '; not watched for ' + durationText(unwatched / 1000) + ' (no monitor ran)';
    if (isToday) text += ' (so far; live)';
    setText($('day-summary'), text);

    fillTable($('day-yields'), ['Inverter', 'Yield (kWh)'],
      doc.yields.map((y) => [y.slot === 0 ? 'Plant' : y.name || 'Inverter ' + y.slot, y.wh === null ? '' : kwhText(y.wh)]));
    const times = new Map();
    doc.series.forEach((s, column) => {
      for (const p of s.points) {
        if (!times.has(p.time)) times.set(p.time, new Array(doc.series.length).fill(''));
        times.get(p.time)[column] = p.average_kw.toFixed(3);
      }
    });
    const rows = Array.from(times.keys()).sort((a, b) => Date.parse(a) - Date.parse(b))
      .map((t) => [clockOf(t).slice(0, 5)].concat(times.get(t)));
    fillTable($('day-curve'), ['Time'].concat(doc.series.map((s) => (s.slot === 0 ? 'Plant' : s.name || 'Inverter ' + s.slot) + ' (kW)')), rows);
  }

  function renderPeriod(Chart, name, doc) {
    const monthly = name === 'month';
    const st = hist[name];
    const rows = doc.rows;
    const period = monthly ? doc.month : String(doc.year);
    st.period = period;
    const today = plantToday();
    $(name + '-date').value = period;
    $(name + '-form').querySelector('[data-step="1"]').disabled = period >= (monthly ? today.slice(0, 7) : today.slice(0, 4));
    const kwh = (wh) => (wh === null || wh === undefined ? null : wh / 1000);
    const rowOf = (key) => (key ? rows.findIndex((r) => (monthly ? r.date : r.month) === key) : -1);
    const best = rowOf(monthly ? doc.best : doc.best_month), worst = rowOf(monthly ? doc.worst : doc.worst_month);
    const unit = monthly ? 'day' : 'month';
    const rowText = (i) => (monthly ? shortDay(rows[i].date) + ', ' + kwhText(rows[i].plant_wh) + ' kWh'
      : rows[i].label + ', ' + (rows[i].plant_wh / 1000 / Math.max(1, rows[i].days)).toFixed(1) + ' kWh a day');
    const names = doc.inverters.map((inv) => inv.name || 'Inverter ' + inv.slot);

    const datasets = doc.inverters.map((inv, k) => ({
      type: 'bar', label: names[k], stack: 'inverters', data: rows.map((r) => kwh(r.inverter_wh[inv.slot]) || 0),
      backgroundColor: slotColor(inv.slot), borderColor: '#000', borderWidth: 1, barPercentage: 0.7, categoryPercentage: 1,
      order: 2, pointStyle: 'rect',
    }));
    // The marks over the plant's dots, the dots over the bars.
    const dots = (label, color, style, radius, data, order) => ({
      type: 'line', label, stack: label, data, order, showLine: false, pointStyle: style, pointRadius: radius,
      pointHoverRadius: radius + 1, backgroundColor: color, borderColor: '#000', borderWidth: 1,
    });
    const mark = (what, row) => what + ' ' + unit + (row < 0 ? '' : ': ' + rowText(row));
    datasets.push(
      dots('Plant', slotColor(0), 'circle', 3.5, rows.map((r) => kwh(r.plant_wh)), 1),
      dots(mark('Best', best), GOOD, 'triangle', 7, rows.map((r, i) => (i === best ? kwh(r.plant_wh) : null)), 0),
      dots(mark('Worst', worst), BAD, 'rectRot', 7, rows.map((r, i) => (i === worst ? kwh(r.plant_wh) : null)), 0));
    const top = Math.max(0, ...rows.map((r) => kwh(r.plant_wh) || 0));

    const options = chartOptions(axis(monthly ? 'Day' : 'Month', { stacked: true, grid: { display: false } }), 'Energy (kWh)');
    options.scales.y.stacked = true;
    options.plugins.legend.labels.usePointStyle = true; // the marks' shapes, the bars' squares
    options.scales.y.suggestedMax = top > 0 ? top * 1.06 : 1;
    options.interaction = { mode: 'index', intersect: false };
    options.plugins.tooltip = { filter: (item) => item.raw !== null && (item.dataset.type === 'bar' ? item.raw > 0 : true),
      callbacks: { label: (item) => item.dataset.label.split(':')[0] + ': ' + item.parsed.y.toFixed(3) + ' kWh' } };
    // A bar opens its day (month).
    options.onClick = (event, elements, chart) => {
      const hit = chart.getElementsAtEventForMode(event, 'index', { intersect: false }, false);
      if (!hit.length) return;
      const r = rows[hit[0].index];
      show(monthly ? '/day?date=' + r.date : '/month?month=' + r.month, true);
    };
    options.onHover = (event, elements) => { event.native.target.style.cursor = elements.length ? 'pointer' : ''; };
    draw(Chart, st, $(name + '-chart'), { type: 'bar', data: { labels: rows.map((r) => r.label), datasets }, options, plugins: [plotGround] });

    const parts = [describe(name, period) + ': plant ' + kwhText(doc.plant_wh) + ' kWh'];
    if (doc.plant_wh === 0) parts.push('no yield recorded');
    if (best >= 0) parts.push('best ' + unit + ' ' + rowText(best));
    if (worst >= 0) parts.push('worst ' + unit + ' ' + rowText(worst));
    if (doc.best_day) parts.push('best day ' + shortDay(doc.best_day.date) + ', ' + kwhText(doc.best_day.wh) + ' kWh');
    if (doc.worst_day) parts.push('worst day ' + shortDay(doc.worst_day.date) + ', ' + kwhText(doc.worst_day.wh) + ' kWh');
    setText($(name + '-summary'), parts.join('; '));

    fillTable($(name + '-table'), [monthly ? 'Day' : 'Month', 'Plant (kWh)'].concat(names.map((n) => n + ' (kWh)'), ['Mark']),
      rows.map((r, i) => [monthly ? r.date : r.label, r.plant_wh === null ? '' : kwhText(r.plant_wh)]
        .concat(doc.inverters.map((inv) => (r.inverter_wh[inv.slot] === undefined ? '' : kwhText(r.inverter_wh[inv.slot]))),
          [i === best && i === worst ? 'best, worst' : i === best ? 'best' : i === worst ? 'worst' : ''])));
  }

  // The pickers: a date typed or chosen, a step back or on, or today.
  function picker(name, valid, stepped, path, key) {
    const form = $(name + '-form'), input = $(name + '-date');
    const go = (value) => show(value ? path + '?' + key + '=' + value : path, true);
    const chosen = () => { if (valid(input.value)) go(input.value); };
    input.addEventListener('change', chosen);
    form.addEventListener('submit', (event) => { event.preventDefault(); chosen(); });
    form.addEventListener('click', (event) => {
      const b = event.target.closest('button[data-step]');
      if (!b) return;
      const n = Number(b.dataset.step);
      const current = hist[name][name === 'day' ? 'date' : 'period'];
      go(n === 0 || !current ? null : stepped(current, n));
    });
  }
  const inRange = (y) => y >= 1970 && y <= 9999;
  picker('day', (v) => !!parseDay(v) && inRange(Number(v.slice(0, 4))), addDays, '/day', 'date');
  picker('month', (v) => /^\d{4}-(0[1-9]|1[0-2])$/.test(v) && inRange(Number(v.slice(0, 4))), addMonths, '/month', 'month');
  picker('year', (v) => /^\d{4}$/.test(v) && inRange(Number(v)), (y, n) => String(Number(y) + n), '/year', 'year');

  show(location.pathname + location.search, false);
})();
