// SPDX-License-Identifier: GPL-3.0-or-later
// The web view's Day, Month and Year: the Plant window's curves and yields,
// read through the JSON API and drawn with Chart.js. app.js loads this file
// and Chart.js (both from the monitor) the first time one of these views is
// shown, and calls Brelvon.history.show(view, the address's query).
'use strict';

(function () {
  const B = window.Brelvon;
  const { $, api, setText, clear, cell, clockOf, dayText, shortDay, addDays, addMonths, parseDay, kwhText,
    durationText, slotColor, learnOffset, plantToday, offsetMinutes, show, MONTH_NAMES, GOOD, BAD, GRID,
    NOT_WATCHED, HOUR_MS } = B;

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
    const Chart = window.Chart;
    let doc;
    try {
      doc = await api('/api/' + name + (param ? '?' + { day: 'date', month: 'month', year: 'year' }[name] + '=' + param : ''));
    } catch (e) {
      if (gen !== st.gen) return;
      setText(summary, (param ? describe(name, param) + ': ' : '') + e.message);
      $(name + '-chart').parentNode.hidden = true;
      return;
    }
    if (gen !== st.gen || B.view() !== name) return;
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
    if (current) st.timer = setTimeout(() => { if (B.view() === name) load(name, param, true); }, name === 'day' ? 60000 : 300000);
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
        newest = Math.max(newest == null ? x : newest, x + 300000);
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
      if (isToday && newest != null && newest > to) to = from + Math.ceil((newest - from) / HOUR_MS) * HOUR_MS;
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
    let text = dayText(doc.date) + ': ' + (plant && plant.wh != null ? 'plant ' + kwhText(plant.wh) + ' kWh' : 'no yield recorded');
    if (!plantPoints) text += ', no power recorded';
    const unwatched = spans.reduce((sum, [a, b]) => sum + (b - a), 0);
    if (unwatched > 0) text += '; not watched for ' + durationText(unwatched / 1000) + ' (no monitor ran)';
    if (isToday) text += ' (so far; live)';
    setText($('day-summary'), text);

    fillTable($('day-yields'), ['Inverter', 'Yield (kWh)'],
      doc.yields.map((y) => [y.slot === 0 ? 'Plant' : y.name || 'Inverter ' + y.slot, y.wh == null ? '' : kwhText(y.wh)]));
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
    const kwh = (wh) => (wh == null ? null : wh / 1000);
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
    options.plugins.tooltip = { filter: (item) => item.raw != null && (item.dataset.type === 'bar' ? item.raw > 0 : true),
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
      rows.map((r, i) => [monthly ? r.date : r.label, r.plant_wh == null ? '' : kwhText(r.plant_wh)]
        .concat(doc.inverters.map((inv) => (r.inverter_wh[inv.slot] == null ? '' : kwhText(r.inverter_wh[inv.slot]))),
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

  B.history = { show: showHistory, stop: stopRefresh };
})();
