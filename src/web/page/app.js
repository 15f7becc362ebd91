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

  function appendLabel(html, text) {
    if (!text) return;
    const label = document.createElement('div');
    label.className = 'sk-label';
    label.textContent = text;
    html.appendChild(label);
  }

  function aircraftIcon(d, kind) {
    const icon = d.icon >= 0 && d.icon <= 12 ? d.icon : (kind === 'own' ? 2 : 1);
    // A flat marker is its icon in the marker's colour, as the window draws it.
    const tint = d.flat && /^#[0-9a-f]{6}$/.test(d.color) ? '-' + d.color.substring(1) : '';
    const html = document.createElement('div');
    const img = document.createElement('img');
    img.src = '/icons/' + String(icon).padStart(2, '0') + tint + '.png';
    img.alt = '';
    img.style.transform = 'rotate(' + (d.hdg || 0) + 'deg)';
    html.appendChild(img);
    appendLabel(html, d.label);
    return L.divIcon({ className: 'sk-aircraft', html: html, iconSize: [32, 32], iconAnchor: [16, 16] });
  }

  function airportIcon(d) {
    const html = document.createElement('div');
    html.className = 'sk-airport' + (d.pin ? ' pin' : '');
    appendLabel(html, d.label);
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
  function showDetails(id) {
    const e = id ? entities.get(id) : null;
    if (!e) {
      document.getElementById('details').hidden = true;
      detailsId = null;
      return;
    }
    if (detailsId !== id) renderDetails(describe(id, e.data));
    detailsId = id;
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
    const icon = d.k === 'a' ? airportIcon(d) : aircraftIcon(d, d.k);
    if (old && old.layer) {
      old.layer.setLatLng([d.lat, d.lon]);
      const o = old.data;
      if (o.hdg !== d.hdg || o.label !== d.label || o.icon !== d.icon || o.pin !== d.pin ||
        o.color !== d.color || o.flat !== d.flat) {
        old.layer.setIcon(icon);
      }
      old.data = d;
    } else {
      const marker = L.marker([d.lat, d.lon], { icon: icon, zIndexOffset: d.k === 'own' ? 10000 : 0, keyboard: false });
      marker.on('click', () => showDetails(id));
      marker.addTo(map);
      const el = marker.getElement();
      if (el) el.dataset.id = id;
      entities.set(id, { data: d, layer: marker });
    }
    if (id === 'own' && following) centreOn(d);
    if (id === detailsId) showDetails(id);
  }

  function remove(id) {
    const old = entities.get(id);
    if (!old) return;
    if (old.layer) map.removeLayer(old.layer);
    entities.delete(id);
    if (id === 'plan') drawPlan(null);
    if (id === detailsId) showDetails(null);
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
