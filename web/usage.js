// The usage page: draws what the program hands to tsrUsage.show() (the JSON its usage monitor
// makes after each refresh). It keeps no timer: a new call redraws it, nothing else does.
'use strict';
(function () {
  const KINDS = [
    ['input', 'input'], ['output', 'output'], ['cacheWrite', 'cache write'], ['cacheRead', 'cache read']];
  // One hue per model, lighter to darker per kind, readable on the dark background.
  const HUES = [210, 30, 140, 280, 0, 60, 180, 320];
  const LIGHT = [72, 58, 44, 32];

  const number = new Intl.NumberFormat(undefined);
  const dollars = new Intl.NumberFormat(undefined, { style: 'currency', currency: 'USD', maximumFractionDigits: 2 });
  function tokens(n) {
    if (n >= 1e6) return (n / 1e6).toFixed(1) + 'M';
    if (n >= 1e3) return (n / 1e3).toFixed(1) + 'k';
    return String(n);
  }
  function time(iso) {
    return iso ? new Date(iso).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }) : '-';
  }
  function cost(row) {
    if (row.cost === null || row.cost === undefined) return '-';
    return dollars.format(row.cost) + (row.costComplete === false ? '*' : '');
  }
  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  function showBlock(b) {
    const box = document.getElementById('block');
    box.replaceChildren();
    const line = (label, value, cls) => { box.append(el('span', label), el('span', value, cls)); };
    if (!b.active) {
      line('Block', 'none running');
      return;
    }
    line('Block', time(b.start) + ' - ' + time(b.end));
    line('Tokens', number.format(b.tokens));
    line('Prompts', number.format(b.prompts) + ' of ' + number.format(b.promptLimit) + ' (' + b.plan + ')',
      b.prompts >= b.promptLimit ? 'over' : (b.prompts * 4 >= b.promptLimit * 3 ? 'warn' : ''));
    line('Burn rate', number.format(Math.round(b.tokensPerMinute)) + ' tokens/min, ' +
      b.promptsPerHour.toFixed(1) + ' prompts/h');
    let projection = 'not within this block at this pace';
    if (b.limitReached) projection = 'reached';
    else if (b.limitAt) projection = 'at ' + time(b.limitAt);
    line('Plan limit', projection, b.limitReached ? 'over' : (b.limitAt ? 'warn' : ''));
  }

  let chart = null;
  function showChart(days) {
    const models = [];
    for (const d of days) for (const m of d.models) if (!models.includes(m.model)) models.push(m.model);
    const x = days.map(d => Date.parse(d.date + 'T12:00:00') / 1000);
    // Stacked by hand: each series holds the sum up to itself, drawn as bars from the one below.
    const layers = [];
    const labels = [];
    const colours = [];
    models.forEach((model, mi) => {
      KINDS.forEach(([key, name], ki) => {
        layers.push(days.map(d => { const m = d.models.find(e => e.model === model); return m ? m.tokens[key] : 0; }));
        labels.push((model || '(no model)') + ' ' + name);
        colours.push('hsl(' + HUES[mi % HUES.length] + ' 70% ' + LIGHT[ki] + '%)');
      });
    });
    const stacked = [];
    let below = days.map(() => 0);
    for (const layer of layers) {
      const sum = layer.map((v, i) => v + below[i]);
      stacked.push(sum);
      below = sum;
    }
    const data = [x, ...stacked.slice().reverse()];
    const series = [{ label: 'Day', value: (u, v) => v == null ? '' : new Date(v * 1000).toLocaleDateString() }];
    const bars = uPlot.paths.bars({ size: [0.7, 40] });
    labels.slice().reverse().forEach((label, i) => {
      const layer = layers[layers.length - 1 - i];
      series.push({
        label, fill: colours[colours.length - 1 - i], stroke: colours[colours.length - 1 - i], width: 0,
        paths: bars, points: { show: false },
        value: (u, v, si, idx) => idx == null ? '' : tokens(layer[idx]),
      });
    });
    const opts = {
      width: Math.max(480, document.body.clientWidth - 40), height: 300,
      series,
      scales: { x: { time: true } },
      axes: [
        { stroke: '#bbb', grid: { stroke: '#333' }, ticks: { stroke: '#444' },
          values: (u, v) => v.map(t => new Date(t * 1000).toLocaleDateString(undefined, { month: 'short', day: 'numeric' })) },
        { stroke: '#bbb', grid: { stroke: '#333' }, ticks: { stroke: '#444' }, size: 60,
          values: (u, v) => v.map(tokens), label: 'tokens' },
      ],
      legend: { live: true },
    };
    if (chart) chart.destroy();
    const box = document.getElementById('chart');
    box.replaceChildren();
    chart = new uPlot(opts, data, box);
    box.dataset.bars = String(days.filter(d => d.models.length > 0).length);
  }

  // Tables sort by a column on a click; most tokens first until another is chosen.
  const sorting = { projects: { key: 'total', down: true }, sessions: { key: 'total', down: true } };
  function value(row, key) {
    if (key === 'name') return row.name;
    if (key === 'cost') return row.cost === null ? -1 : row.cost;
    if (key === 'last') return row.last;
    return row.tokens[key];
  }
  function showTable(id, rows, withProject) {
    const table = document.getElementById(id);
    const s = sorting[id];
    const columns = [['name', withProject ? 'Session' : 'Project'], ['input', 'Input'], ['output', 'Output'],
      ['cacheWrite', 'Cache write'], ['cacheRead', 'Cache read'], ['total', 'Tokens'], ['cost', 'Cost (estimate)']];
    if (withProject) columns.splice(1, 0, ['project', 'Project'], ['last', 'Last reply']);
    const head = el('tr');
    for (const [key, title] of columns) {
      const th = el('th');
      if (key !== 'project') {
        const b = el('button', title);
        b.type = 'button';
        b.addEventListener('click', () => {
          s.down = s.key === key ? !s.down : key !== 'name';
          s.key = key;
          showTable(id, rows, withProject);
        });
        th.append(b);
        if (s.key === key) th.setAttribute('aria-sort', s.down ? 'descending' : 'ascending');
      } else {
        th.textContent = title;
      }
      head.append(th);
    }
    const sorted = rows.slice().sort((a, b) => {
      const va = value(a, s.key), vb = value(b, s.key);
      const c = va < vb ? -1 : (va > vb ? 1 : 0);
      return s.down ? -c : c;
    });
    const body = [head];
    for (const r of sorted) {
      const tr = el('tr');
      for (const [key] of columns) {
        let text;
        if (key === 'name' || key === 'project') text = r[key];
        else if (key === 'cost') text = cost(r);
        else if (key === 'last') text = new Date(r.last).toLocaleString();
        else text = number.format(r.tokens[key]);
        tr.append(el('td', text));
      }
      body.push(tr);
    }
    table.replaceChildren(...body);
  }

  window.tsrUsage = {
    show(data) {
      document.getElementById('warnings').replaceChildren(...(data.warnings || []).map(w => el('p', w)));
      showBlock(data.block);
      showChart(data.days);
      const t = data.totals;
      document.getElementById('totals').textContent = '30 days: ' + number.format(t.tokens.total) + ' tokens' +
        (t.cost === null ? '' : ', about ' + dollars.format(t.cost)) +
        (data.unpricedModels.length ? ' (without ' + data.unpricedModels.join(', ') + ', which have no price)' : '');
      showTable('projects', data.projects, false);
      showTable('sessions', data.sessions, true);
    },
  };
})();
