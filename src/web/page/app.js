'use strict';
// The live map: one stream of the program's state (the first message whole, then the changes
// of each second), drawn with Leaflet on the program's own tiles.
(function () {
  const map = L.map('map', { zoomControl: false, attributionControl: true, worldCopyJump: true })
    .setView([45.72, 5.08], 10);
  L.control.zoom({ position: 'topright', zoomInTitle: 'Zoom avant', zoomOutTitle: 'Zoom arrière' }).addTo(map);
  const entities = new Map(); // id -> { data, layer }
  const POSITION_SCALE = 1e5; // positions have five decimals
  let tiles = null;
  let tileSource = '';
  let following = true;
  let detailsId = null;
  const followButton = document.getElementById('follow');
  const status = document.getElementById('status');

  // Frames drawn, for the tests' measure of smoothness.
  window.skelvaneStats = { messages: 0, bytes: 0, firstBytes: 0, frames: 0, seq: 0 };
  (function countFrames() {
    window.skelvaneStats.frames++;
    requestAnimationFrame(countFrames);
  })();

  function setFollowing(on) {
    following = on;
    followButton.hidden = on;
  }
  map.on('dragstart', () => setFollowing(false));
  followButton.addEventListener('click', () => {
    setFollowing(true);
    const own = entities.get('own');
    if (own) {
      centreOn(own.data);
    }
  });

  function centreOn(d) {
    map.panTo([d.lat, d.lon], { animate: false });
  }

  // Markers stack as on the window's map, the user's aircraft on top, aircraft above airports;
  // within a kind, Leaflet's own order (the more southern on top). A selected marker rises
  // above every other, a hovered one above that.
  const Z_AIRCRAFT = 10000;
  const Z_OWN = 30000;
  const Z_SELECTED = 50000;
  const Z_HOVER = 70000;
  function zOffsetOf(id, d) {
    if (id === detailsId) return Z_SELECTED;
    return d.k === 'own' ? Z_OWN : d.k === 'a' ? 0 : Z_AIRCRAFT;
  }

  // A label left hidden until the layout gives it a place (the place it had, when the marker's
  // icon is drawn again).
  function appendLabel(html, text, at) {
    if (!text) return;
    const label = document.createElement('div');
    label.className = 'sk-label';
    label.textContent = text;
    if (at) {
      label.style.left = at[0] + 'px';
      label.style.top = at[1] + 'px';
      label.style.display = 'block';
    }
    html.appendChild(label);
  }

  // Labels placed as the window places them: the user's aircraft's first and always; then front
  // to back, each in the first of its places (beside the icon at its centre line, then nudged up
  // and down by half a label) that touches the map and overlaps no label placed before it;
  // others left out; the selected and the hovered marker's label last and always, on top. Laid
  // out in the page, at most once a frame, when the view, the state or the hover changes.
  const ICON_SIZE = { aircraft: 32, airport: 12 };
  const LABEL_GAP = 3;
  const GRID_CELL = 64;
  const labelSizes = new Map(); // text -> [width, height], whole pixels
  let hoveredId = null;
  let layoutPending = false;
  // For the browser tests: layouts made, the last one's time, labels drawn and left out.
  window.skelvaneLabels = { layouts: 0, lastMs: 0, placed: 0, left: 0 };

  // A label's size from its text, measured on a canvas: measuring the label itself would make
  // the browser lay out the whole page again (tens of milliseconds with 2,000 markers) for each
  // new text. The padding and the line height come once from a label of the page's own style.
  let textMeasure = null;
  function calibratedMeasure() {
    const probe = document.createElement('div');
    probe.className = 'sk-label';
    probe.style.visibility = 'hidden';
    probe.style.display = 'block';
    map.getContainer().appendChild(probe);
    probe.textContent = 'Mg';
    const one = probe.getBoundingClientRect();
    probe.textContent = 'Mg\nMg';
    const two = probe.getBoundingClientRect();
    const context = document.createElement('canvas').getContext('2d');
    context.font = getComputedStyle(probe).font;
    probe.remove();
    const lineHeight = two.height - one.height;
    return { context, padX: one.width - context.measureText('Mg').width, padY: one.height - lineHeight, lineHeight };
  }
  function labelSizeOf(text) {
    let size = labelSizes.get(text);
    if (size) return size;
    if (!textMeasure) textMeasure = calibratedMeasure();
    const lines = text.split('\n');
    let width = 0;
    for (const line of lines) width = Math.max(width, textMeasure.context.measureText(line).width);
    // A pixel to spare against the page's own rounding.
    size = [Math.ceil(width + textMeasure.padX) + 1, Math.ceil(lines.length * textMeasure.lineHeight + textMeasure.padY)];
    labelSizes.set(text, size);
    return size;
  }

  function labelElement(e) {
    const el = e.layer && e.layer.getElement ? e.layer.getElement() : null;
    return el ? el.querySelector('.sk-label') : null;
  }

  function labelGrid(width, height) {
    const columns = Math.max(1, Math.ceil(width / GRID_CELL));
    const rows = Math.max(1, Math.ceil(height / GRID_CELL));
    const cells = Array.from({ length: columns * rows }, () => []);
    const clamp = (v, n) => (v >= 0 ? Math.min(n - 1, Math.floor(v / GRID_CELL)) : 0);
    const each = (b, fn) => {
      const x1 = clamp(b[2], columns);
      const y1 = clamp(b[3], rows);
      for (let y = clamp(b[1], rows); y <= y1; y++) {
        for (let x = clamp(b[0], columns); x <= x1; x++) {
          if (fn(cells[y * columns + x]) === false) return false;
        }
      }
      return true;
    };
    return {
      free: (b) => each(b, (cell) => cell.every((o) => !(o[0] < b[2] && b[0] < o[2] && o[1] < b[3] && b[1] < o[3]))),
      take: (b) => each(b, (cell) => { cell.push(b); }),
      touches: (b) => b[2] > 0 && b[3] > 0 && b[0] < width && b[1] < height,
    };
  }

  function scheduleLabels() {
    if (layoutPending) return;
    layoutPending = true;
    requestAnimationFrame(layOutLabels);
  }

  function layOutLabels() {
    layoutPending = false;
    const started = performance.now();
    const size = map.getSize();
    const grid = labelGrid(size.x, size.y);
    const offered = [];
    for (const [id, e] of entities) {
      if (!e.layer || !e.data.label || e.data.lat === undefined) continue;
      // Where Leaflet puts the icon: its layer point rounded, then the map pane's offset.
      const p = map.latLngToLayerPoint([e.data.lat, e.data.lon]).round();
      const c = map.layerPointToContainerPoint(p);
      const icon = e.data.k === 'a' ? ICON_SIZE.airport : ICON_SIZE.aircraft;
      const x = c.x - icon / 2;
      const y = c.y - icon / 2;
      // A marker whose label could not reach the map, wherever it went, costs nothing more.
      const [w, h] = labelSizeOf(e.data.label);
      if (x + icon + LABEL_GAP + w <= 0 || x >= size.x || c.y + 2.5 * h <= 0 || c.y - 2.5 * h >= size.y) {
        if (e.labelAt) {
          const hidden = labelElement(e);
          if (hidden) hidden.style.display = 'none';
          e.labelAt = null;
        }
        continue;
      }
      const el = labelElement(e);
      if (!el) continue;
      const item = { id, e, el, x, y, icon, z: zOffsetOf(id, e.data) + p.y };
      offered.push(item);
    }
    const placeOne = (item, always) => {
      const [w, h] = labelSizeOf(item.e.data.label);
      const left = item.x + item.icon + LABEL_GAP;
      const top = Math.round(item.y + item.icon / 2 - h / 2);
      const step = Math.ceil(h / 2) + 2;
      let chosen = null;
      for (const k of [0, -1, 1, -2, 2]) {
        const b = [left, top + k * step, left + w, top + k * step + h];
        if (grid.touches(b) && grid.free(b)) {
          chosen = b;
          break;
        }
      }
      if (!chosen && always) chosen = [left, top, left + w, top + h];
      if (chosen) grid.take(chosen);
      item.at = chosen ? [chosen[0] - item.x, chosen[1] - item.y] : null;
      return chosen !== null;
    };
    const forced = [];
    let own = null;
    const rest = [];
    for (const item of offered) {
      if (item.id === 'own') own = item;
      else rest.push(item);
    }
    if (own) placeOne(own, true);
    rest.sort((a, b) => b.z - a.z);
    for (const item of rest) {
      const must = item.id === hoveredId || item.id === detailsId;
      if (!placeOne(item, false) && must) forced.push(item);
    }
    for (const item of forced) placeOne(item, true);

    let placed = 0;
    let left = 0;
    for (const item of offered) {
      const at = item.at;
      const seen = item.x + item.icon > 0 && item.y + item.icon > 0 && item.x < size.x && item.y < size.y;
      if (!at && seen) left++;
      const e = item.e;
      e.labelAt = at;
      const style = item.el.style;
      if (at) {
        placed++;
        const x = at[0] + 'px';
        const y = at[1] + 'px';
        if (style.left !== x) style.left = x;
        if (style.top !== y) style.top = y;
        if (style.display !== 'block') style.display = 'block';
      } else if (style.display !== 'none') {
        style.display = 'none';
      }
    }
    const stats = window.skelvaneLabels;
    stats.layouts++;
    stats.placed = placed;
    stats.left = left; // markers in view whose label had no room
    stats.lastMs = performance.now() - started;
  }
  map.on('move zoomend resize', scheduleLabels);

  function aircraftIcon(d, kind, at) {
    const icon = d.icon >= 0 && d.icon <= 12 ? d.icon : (kind === 'own' ? 2 : 1);
    // A flat marker is its icon in the marker's colour, as the window draws it.
    const tint = d.flat && /^#[0-9a-f]{6}$/.test(d.color) ? '-' + d.color.substring(1) : '';
    const html = document.createElement('div');
    const img = document.createElement('img');
    img.src = '/icons/' + String(icon).padStart(2, '0') + tint + '.png';
    img.alt = '';
    img.style.transform = 'rotate(' + (d.hdg || 0) + 'deg)';
    html.appendChild(img);
    appendLabel(html, d.label, at);
    return L.divIcon({ className: 'sk-aircraft', html: html, iconSize: [32, 32], iconAnchor: [16, 16] });
  }

  // Runways to scale from this zoom, as on the window's map; the airport's dot gives way to them.
  const RUNWAYS_FROM_ZOOM = 12;
  const EARTH_RADIUS_M = 6378137;
  const RAD = Math.PI / 180;
  const SURFACE_FILL = { h: '#58585c', s: '#689648', w: '#4080c8', u: '#968a76' };
  const runways = L.layerGroup(); // every airport's, shown from RUNWAYS_FROM_ZOOM
  const runwayLayers = new Map(); // airport id -> { key, group }
  // For the browser tests.
  window.skelvaneRunways = runwayLayers;

  function bearing(a, b) {
    const p1 = a[0] * RAD;
    const p2 = b[0] * RAD;
    const dl = (b[1] - a[1]) * RAD;
    const y = Math.sin(dl) * Math.cos(p2);
    const x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl);
    return (Math.atan2(y, x) / RAD + 360) % 360;
  }
  function destination(a, brg, metres) {
    const d = metres / EARTH_RADIUS_M;
    const t = brg * RAD;
    const p1 = a[0] * RAD;
    const l1 = a[1] * RAD;
    const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(t));
    const l2 = l1 + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(p1), Math.cos(d) - Math.sin(p1) * Math.sin(p2));
    return [p2 / RAD, ((l2 / RAD + 540) % 360) - 180];
  }
  // Longitudes of a shape kept beside each other across the 180th meridian.
  function unwrapped(points) {
    const first = points[0][1];
    return points.map((p) => [p[0], p[1] - 360 * Math.round((p[1] - first) / 360)]);
  }

  function runwayGroup(id, d) {
    const group = L.layerGroup();
    const pick = () => showDetails(id);
    for (const r of d.rwy) {
      const a = [r.e[0][0], r.e[0][1]];
      const b = [r.e[1][0], r.e[1][1]];
      const ab = bearing(a, b);
      const ba = bearing(b, a);
      const half = r.w / 2;
      const outline = unwrapped([destination(a, ab - 90, half), destination(a, ab + 90, half),
        destination(b, ba - 90, half), destination(b, ba + 90, half)]);
      const shape = L.polygon(outline, {
        color: r.lit ? '#ffd24a' : '#202020', weight: r.lit ? 1.5 : 1, fillColor: SURFACE_FILL[r.s] || SURFACE_FILL.u,
        fillOpacity: 1, className: 'sk-runway' });
      shape.on('click', pick);
      group.addLayer(shape);
      for (let i = 0; i < 2; i++) {
        const from = i === 0 ? a : b;
        const to = i === 0 ? b : a;
        const brg = i === 0 ? ab : ba;
        const displaced = r.e[i][3];
        if (displaced > 0) {
          const centre = destination(from, brg, displaced);
          const on = bearing(centre, to);
          const bar = L.polyline(unwrapped([destination(centre, on - 90, half), destination(centre, on + 90, half)]),
            { color: '#ffffff', weight: 2, interactive: false });
          group.addLayer(bar);
        }
        const name = r.e[i][2];
        if (!name) continue;
        // Just before the end on the runway's axis, its top towards the runway: read upright
        // from the approach (the map is north-up and keeps angles).
        const html = document.createElement('span');
        html.className = 'sk-designator';
        html.textContent = name;
        html.style.transform = 'rotate(' + brg.toFixed(1) + 'deg) translate(-50%, 3px)';
        const label = L.marker(from, {
          icon: L.divIcon({ className: 'sk-designator-anchor', html: html, iconSize: [0, 0], iconAnchor: [0, 0] }),
          keyboard: false, zIndexOffset: -1000 });
        label.on('click', pick);
        group.addLayer(label);
      }
    }
    return group;
  }

  function placeRunways(id, d) {
    const key = d.rwy ? JSON.stringify(d.rwy) : '';
    const old = runwayLayers.get(id);
    if (old && old.key === key) return;
    if (old) runways.removeLayer(old.group);
    runwayLayers.delete(id);
    if (!key) return;
    const group = runwayGroup(id, d);
    runways.addLayer(group);
    runwayLayers.set(id, { key, group });
  }
  function removeRunways(id) {
    const old = runwayLayers.get(id);
    if (!old) return;
    runways.removeLayer(old.group);
    runwayLayers.delete(id);
  }
  function showRunwaysAtZoom() {
    const shown = map.getZoom() >= RUNWAYS_FROM_ZOOM;
    map.getContainer().classList.toggle('sk-diagrams', shown);
    if (shown && !map.hasLayer(runways)) runways.addTo(map);
    if (!shown && map.hasLayer(runways)) map.removeLayer(runways);
  }
  map.on('zoomend', showRunwaysAtZoom);
  showRunwaysAtZoom();

  function airportIcon(d, at) {
    const html = document.createElement('div');
    html.className = 'sk-airport' + (d.pin ? ' pin' : '') + (d.rwy ? ' rwy' : '');
    appendLabel(html, d.label, at);
    return L.divIcon({ className: '', html: html, iconSize: [12, 12], iconAnchor: [6, 6] });
  }

  function dashOf(pen) {
    return pen === 'dash' ? '8 6' : pen === 'dot' ? '2 4' : pen === 'dashdot' ? '8 4 2 4' : null;
  }

  function describe(id, d) {
    const rows = [];
    const add = (label, value) => {
      if (value !== undefined && value !== null && value !== '') {
        rows.push([label, String(value)]);
      }
    };
    let title = id;
    if (d.k === 'own') {
      title = 'Mon avion';
    } else if (d.k === 't' || d.k === 'p') {
      title = id.substring(2);
      add('Type', d.k === 't' ? 'Trafic' : 'Joueur');
    } else if (d.k === 'a') {
      title = d.code;
      add('Type', 'Aéroport');
      add('Extrémité de route', d.pin ? 'oui' : 'non');
    }
    add('Étiquette', d.label);
    if (d.alt !== undefined) add('Altitude', Math.round(d.alt) + ' ft');
    if (d.hdg !== undefined) add('Cap', d.hdg + '°');
    add('Position', d.lat.toFixed(4) + ' ' + d.lon.toFixed(4));
    return { title: title, rows: rows };
  }

  function renderDetails(facts) {
    document.getElementById('details-title').textContent = facts.title;
    const table = document.getElementById('details-rows');
    table.replaceChildren();
    for (const [label, value] of facts.rows) {
      const tr = document.createElement('tr');
      const a = document.createElement('td');
      const b = document.createElement('td');
      a.textContent = label;
      b.textContent = value;
      tr.append(a, b);
      table.appendChild(tr);
    }
    document.getElementById('details').hidden = false;
  }

  // The program's own facts of the marker (those of the window's details panel), asked again
  // as the marker changes; what the stream says stands in until they come.
  let detailsAsked = 0;
  // The marker whose details are shown is the selected one: on top, always labelled.
  function select(id) {
    if (detailsId === id) return;
    const previous = detailsId;
    detailsId = id;
    for (const other of [previous, id]) {
      const e = other ? entities.get(other) : null;
      if (e && e.layer && e.layer.setZIndexOffset) e.layer.setZIndexOffset(zOffsetOf(other, e.data));
    }
    scheduleLabels();
  }
  function showDetails(id) {
    const e = id ? entities.get(id) : null;
    if (!e) {
      document.getElementById('details').hidden = true;
      select(null);
      return;
    }
    if (detailsId !== id) renderDetails(describe(id, e.data));
    select(id);
    const asked = ++detailsAsked;
    fetch('/details?id=' + encodeURIComponent(id))
      .then((r) => (r.ok ? r.json() : null))
      .then((facts) => {
        if (facts && asked === detailsAsked && detailsId === id) renderDetails(facts);
      })
      .catch(() => {});
  }
  document.getElementById('details-close').addEventListener('click', () => showDetails(null));

  function drawPlan(d) {
    const panel = document.getElementById('plan');
    if (!d) {
      panel.hidden = true;
      return;
    }
    panel.replaceChildren();
    const head = document.createElement('div');
    head.textContent = [d.dir, d.tot, d.rest].filter(Boolean).join(' · ');
    panel.appendChild(head);
    for (const w of d.wpts) {
      const row = document.createElement('div');
      row.textContent = w.id + '  ' + w.alt + 'ft';
      if (w.mark) row.className = w.mark;
      panel.appendChild(row);
    }
    panel.hidden = false;
  }

  // The attribution names what the tiles show: the source's, the offline basemap's data when
  // it stands in for them; as text, never as markup.
  let attribution = '';
  function escaped(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }
  function useView(d) {
    // The landing report, shown while the window shows it (as text).
    const landing = document.getElementById('landing');
    landing.textContent = d.land || '';
    landing.hidden = !d.land;
    const attr = d.attr ? escaped(d.attr) : '';
    if (attr !== attribution) {
      if (attribution) map.attributionControl.removeAttribution(attribution);
      if (attr) map.attributionControl.addAttribution(attr);
      attribution = attr;
    }
    if (d.src === tileSource && tiles) return;
    tileSource = d.src;
    if (tiles) map.removeLayer(tiles);
    tiles = L.tileLayer('/tiles/' + encodeURIComponent(d.src) + '/{z}/{x}/{y}', {
      maxNativeZoom: d.maxz, maxZoom: 18 });
    tiles.addTo(map);
  }

  function place(id, d) {
    const old = entities.get(id);
    if (d.k === 'view') {
      useView(d);
      entities.set(id, { data: d, layer: null });
      return;
    }
    if (d.k === 'plan') {
      if (old && old.layer) map.removeLayer(old.layer);
      const line = L.polyline(d.wpts.map((w) => [w.lat, w.lon]), { color: '#ff00ff', weight: 2, opacity: 0.8 });
      line.addTo(map);
      entities.set(id, { data: d, layer: line });
      drawPlan(d);
      return;
    }
    if (d.k === 'r') {
      if (old && old.layer) {
        old.layer.setLatLngs(d.pts);
        old.layer.setStyle({ color: d.color, weight: d.w, dashArray: dashOf(d.pen) });
        old.data = d;
        return;
      }
      const line = L.polyline(d.pts, { color: d.color, weight: d.w, dashArray: dashOf(d.pen), interactive: false });
      line.addTo(map);
      entities.set(id, { data: d, layer: line });
      return;
    }
    const at = old && old.data.label === d.label ? old.labelAt : null;
    const icon = () => (d.k === 'a' ? airportIcon(d, at) : aircraftIcon(d, d.k, at));
    if (old && old.layer) {
      old.layer.setLatLng([d.lat, d.lon]);
      const o = old.data;
      if (o.hdg !== d.hdg || o.label !== d.label || o.icon !== d.icon || o.pin !== d.pin ||
        o.color !== d.color || o.flat !== d.flat || !o.rwy !== !d.rwy) {
        old.layer.setIcon(icon());
        const el = old.layer.getElement();
        if (el) el.dataset.id = id;
      }
      old.data = d;
    } else {
      const marker = L.marker([d.lat, d.lon], {
        icon: icon(), zIndexOffset: zOffsetOf(id, d), keyboard: false, riseOnHover: true, riseOffset: Z_HOVER });
      marker.on('click', () => showDetails(id));
      marker.on('mouseover', () => {
        hoveredId = id;
        scheduleLabels();
      });
      marker.on('mouseout', () => {
        if (hoveredId === id) hoveredId = null;
        scheduleLabels();
      });
      marker.addTo(map);
      const el = marker.getElement();
      if (el) el.dataset.id = id;
      entities.set(id, { data: d, layer: marker, labelAt: null });
    }
    if (d.k === 'a') placeRunways(id, d);
    if (id === 'own' && following) centreOn(d);
    if (id === detailsId) showDetails(id);
  }

  function remove(id) {
    const old = entities.get(id);
    if (!old) return;
    if (old.layer) map.removeLayer(old.layer);
    removeRunways(id);
    entities.delete(id);
    if (id === 'plan') drawPlan(null);
    if (id === detailsId) showDetails(null);
    if (id === hoveredId) hoveredId = null;
  }

  function apply(message) {
    if (message.full) {
      for (const id of Array.from(entities.keys())) {
        if (!(id in message.set)) remove(id);
      }
    }
    if (message.set) {
      for (const id of Object.keys(message.set)) place(id, message.set[id]);
    }
    // Only the fields that changed, merged into what the entity was; a move as two steps in
    // units of the position's last decimal, so that the sum is exactly the value sent whole.
    const upd = message.upd || {};
    const moves = new Map();
    const mv = message.mv || [];
    for (let i = 0; i + 2 < mv.length; i += 3) moves.set(mv[i], [mv[i + 1], mv[i + 2]]);
    for (const id of new Set([...Object.keys(upd), ...moves.keys()])) {
      const old = entities.get(id);
      if (!old) continue;
      const d = Object.assign({}, old.data, upd[id]);
      const step = moves.get(id);
      if (step) {
        d.lat = (Math.round(old.data.lat * POSITION_SCALE) + step[0]) / POSITION_SCALE;
        d.lon = (Math.round(old.data.lon * POSITION_SCALE) + step[1]) / POSITION_SCALE;
      }
      place(id, d);
    }
    if (message.del) {
      for (const id of message.del) remove(id);
    }
    scheduleLabels();
  }

  function connect() {
    const source = new EventSource('/events');
    source.onmessage = (event) => {
      const stats = window.skelvaneStats;
      if (stats.messages === 0) stats.firstBytes = event.data.length;
      stats.messages++;
      stats.bytes += event.data.length;
      status.className = '';
      status.textContent = 'En direct';
      const message = JSON.parse(event.data);
      stats.seq = message.seq;
      apply(message);
    };
    source.onerror = () => {
      status.className = 'lost';
      status.textContent = 'Connexion perdue, nouvel essai…';
    };
  }
  // For the browser tests.
  window.skelvaneEntities = entities;
  window.skelvaneMap = map;
  connect();
})();
