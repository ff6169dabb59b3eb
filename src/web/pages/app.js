// SPDX-License-Identifier: GPL-3.0-or-later
// The web view of the plant: one page, four views (Now, Day, Month, Year),
// told by the path. Now follows the live stream; the others (charts.js)
// read the history through the JSON API and draw it with Chart.js, both
// loaded only when one of them is shown. Every text from the monitor
// reaches the page as textContent, never as markup.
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
    const offset = plantOffset == null ? -new Date().getTimezoneOffset() : plantOffset;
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
    hideNow(); // the stream again, with the token
    show(location.pathname + location.search, false);
  });

  // ---------------------------------------------------------------- Now

  const now = { stream: null, shown: false, cards: [], ages: [], poll: 0, retry: 0, seen: 0, drawn: 0 };

  // The stream's state is announced when it changes; the time of the last
  // answer beside it is not (it changes every second).
  function setLive(text, state, time) {
    const el = $('live');
    setText($('live-state'), text);
    setText($('live-time'), time ? ' · ' + time : '');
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
    if (inv.status_code == null) return 'no status yet';
    return inv.status_text != null ? inv.status_text : 'state ' + inv.status_code;
  }

  function renderInverter(inv) {
    const c = card(inv.slot);
    const name = inv.name || 'Inverter ' + inv.slot;
    setText(c.name, name);
    setText(c.slot, '(inverter ' + inv.slot + ')');
    c.node.classList.toggle('off', !!inv.switched_off);
    c.lamp.dataset.up = inv.link && inv.link.up ? '1' : '0';
    setText(c.status, statusText(inv) + (inv.polled || inv.switched_off ? '' : ' · not read by Auto-Read'));
    setText(c.power, inv.power_kw == null ? '—' : inv.power_kw.toFixed(3) + ' kW');
    setText(c.daily, inv.daily_energy_wh == null ? '—' : kwhText(inv.daily_energy_wh) + ' kWh');
    setText(c.total, inv.total_energy_wh == null ? '—' : mwhText(inv.total_energy_wh) + ' MWh');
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
      setText(k[3], link.answers_today == null ? '—' : String(link.answers_today));
      setText(k[4], link.failures_today == null ? '—' : String(link.failures_today));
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
    if (fromStream) setLive('live', 'live', clockOf(doc.time));
  }

  function pollNow() {
    api('/api/now').then((doc) => { takeNow(doc, false); if (now.poll) setLive('not live', 'poll', 'read ' + clockOf(doc.time)); })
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
    setLive('connecting…', 'off');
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
      if (window.Brelvon.history) window.Brelvon.history.stop();
      showNow();
    } else {
      hideNow();
      setLive('', 'off');
      loadCharts().then(() => { if (view === next) window.Brelvon.history.show(next, u.searchParams); },
        (e) => setText($(next + '-summary'), e.message));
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

  // Their script and Chart.js, from this server, the first time one of them
  // is shown: the Now view needs neither.
  let chartsLoading = null;
  function script(src) {
    return new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = src;
      s.onload = resolve;
      s.onerror = () => reject(new Error('the charts could not be loaded'));
      document.head.appendChild(s);
    });
  }
  function loadCharts() {
    if (!chartsLoading) {
      chartsLoading = Promise.all([script('/static/chart.min.js'), script('/static/charts.js')])
        .catch((e) => { chartsLoading = null; throw e; });
    }
    return chartsLoading;
  }

  // What charts.js takes from here.
  window.Brelvon = {
    $, api, setText, clear, cell, clockOf, dayText, shortDay, addDays, addMonths, parseDay, kwhText, durationText,
    slotColor, learnOffset, plantToday, offsetMinutes, show, MONTH_NAMES, GOOD, BAD, GRID, NOT_WATCHED, HOUR_MS,
    view: () => view,
  };

  show(location.pathname + location.search, false);
})();
