// The arm's live view: the arm in 3D, its joints, sensors and a plot of the
// last 30 s, fed by the server's event stream.
'use strict';

(function () {
  const PLOT_SECONDS = 30;
  const TRAIL_SECONDS = 10;
  const LOST_AFTER_MS = 2000;
  const COLOURS = ['#1f6fb4', '#e08e0b', '#2e8b57', '#c0392b', '#7d3c98', '#17a2b8',
                   '#8c564b', '#e377c2'];
  const MOTION_COLOURS = { off: 0x8795a3, moving: 0xe08e0b, arrived: 0x2e8b57, crashed: 0xc0392b };
  const MAX_POINTS = 10;

  const el = (id) => document.getElementById(id);
  const view = { frames: 0, lastState: null, geometry: null, connected: false };
  window.jorvaneView = view;

  // --- 3D scene ---------------------------------------------------------

  const canvas = el('arm3d');
  const renderer = new THREE.WebGLRenderer({ canvas: canvas, antialias: true,
                                             preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0xf4f6f8);
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(45, 1, 1, 100000);
  camera.up.set(0, 0, 1);
  const controls = new THREE.OrbitControls(camera, canvas);
  controls.enableDamping = false;
  scene.add(new THREE.AmbientLight(0xffffff, 0.55));
  const sun = new THREE.DirectionalLight(0xffffff, 0.6);
  sun.position.set(1, -2, 3);
  scene.add(sun);

  const world = new THREE.Group();  // what depends on the arm's size
  scene.add(world);
  const linkMaterial = new THREE.MeshLambertMaterial({ color: 0x4a6076 });
  const fingerMaterial = new THREE.MeshLambertMaterial({ color: 0x2b3a4a });
  const unitCylinder = new THREE.CylinderGeometry(1, 1, 1, 20);
  const unitSphere = new THREE.SphereGeometry(1, 20, 14);
  const unitBox = new THREE.BoxGeometry(1, 1, 1);
  const links = [];
  const joints = [];
  for (let i = 0; i < MAX_POINTS; i++) {
    const link = new THREE.Mesh(unitCylinder, linkMaterial);
    link.visible = false;
    world.add(link);
    links.push(link);
    const joint = new THREE.Mesh(unitSphere, new THREE.MeshLambertMaterial({ color: 0x8795a3 }));
    joint.visible = false;
    world.add(joint);
    joints.push(joint);
  }
  const fingers = [new THREE.Mesh(unitBox, fingerMaterial), new THREE.Mesh(unitBox, fingerMaterial)];
  const palm = new THREE.Mesh(unitBox, fingerMaterial);
  fingers.concat([palm]).forEach((m) => { m.visible = false; world.add(m); });

  const trailPositions = new Float32Array(3 * 1200);
  const trailGeometry = new THREE.BufferGeometry();
  trailGeometry.setAttribute('position', new THREE.BufferAttribute(trailPositions, 3));
  trailGeometry.setDrawRange(0, 0);
  const trail = new THREE.Line(trailGeometry, new THREE.LineBasicMaterial({ color: 0xc0392b }));
  trail.frustumCulled = false;
  world.add(trail);
  let trailPoints = [];  // {t, p: [x, y, z]}

  let sized = null;  // helpers made for one reach
  let reach = 500;
  let radius = 12;

  function buildWorld(geometry) {
    reach = geometry.reach > 0 ? geometry.reach : 500;
    radius = reach * 0.025;
    if (sized) {
      sized.forEach((o) => world.remove(o));
    }
    const axes = new THREE.AxesHelper(reach * 0.35);
    const grid = new THREE.GridHelper(reach * 2.4, 12, 0xb8c4cf, 0xd5dde5);
    grid.rotation.x = Math.PI / 2;
    grid.position.z = -0.5 * (geometry.segments[0] || reach * 0.3);
    sized = [axes, grid];
    sized.forEach((o) => world.add(o));
    camera.near = reach / 100;
    camera.far = reach * 40;
    camera.position.set(reach * 1.3, -reach * 1.5, reach * 0.95);
    controls.target.set(0, 0, reach * 0.1);
    camera.updateProjectionMatrix();
    controls.update();
    trailPoints = [];
  }

  const Y = new THREE.Vector3(0, 1, 0);
  function placeAlong(mesh, from, to, thickness) {
    const a = new THREE.Vector3().fromArray(from);
    const b = new THREE.Vector3().fromArray(to);
    const d = new THREE.Vector3().subVectors(b, a);
    const length = d.length();
    if (length < 1e-9) {
      mesh.visible = false;
      return;
    }
    mesh.position.copy(a).add(b).multiplyScalar(0.5);
    mesh.quaternion.setFromUnitVectors(Y, d.normalize());
    mesh.scale.set(thickness, length, thickness);
    mesh.visible = true;
  }

  function drawArm(state) {
    const points = state.points || [];
    for (let i = 0; i < MAX_POINTS; i++) {
      const joint = joints[i];
      if (i < points.length) {
        joint.position.fromArray(points[i]);
        const r = i === 0 ? radius * 2.2 : radius * 1.4;
        joint.scale.set(r, r, r);
        // Point i + 1 is the joint motor i turns (the foot and shoulder come first).
        const motor = state.joints[i - 1];
        const motion = i >= 1 && motor ? motor.motion : 'off';
        joint.material.color.setHex(MOTION_COLOURS[motion] || MOTION_COLOURS.off);
        joint.visible = i !== points.length - 1;
      } else {
        joint.visible = false;
      }
      if (i + 1 < points.length) {
        placeAlong(links[i], points[i], points[i + 1], i === 0 ? radius * 1.8 : radius);
      } else {
        links[i].visible = false;
      }
    }
    const tool = points.length ? points[points.length - 1] : null;
    const withJaws = tool && points.length > 2 && view.geometry && view.geometry.gripper;
    fingers.concat([palm]).forEach((m) => { m.visible = !!withJaws; });
    if (withJaws) {
      // The tool point is between the finger tips: the last link ends at the palm.
      const t = new THREE.Vector3().fromArray(state.toolDirection);
      const j = new THREE.Vector3().fromArray(state.jawDirection);
      const opening = state.gripper === null ? 0.5 : state.gripper;
      const half = radius * (0.9 + 2.1 * opening);
      const length = radius * 3.5;
      const base = new THREE.Vector3().fromArray(tool).addScaledVector(t, -length);
      placeAlong(links[points.length - 2], points[points.length - 2], base.toArray(), radius);
      for (let k = 0; k < 2; k++) {
        const side = k === 0 ? 1 : -1;
        const start = base.clone().addScaledVector(j, side * half);
        const end = start.clone().addScaledVector(t, length);
        placeAlong(fingers[k], start.toArray(), end.toArray(), radius * 0.55);
      }
      placeAlong(palm, base.clone().addScaledVector(j, -half - radius * 0.4).toArray(),
                 base.clone().addScaledVector(j, half + radius * 0.4).toArray(), radius * 0.7);
    }
    if (tool) {
      addTrailPoint(state.time, tool);
    }
  }

  function addTrailPoint(time, point) {
    const last = trailPoints[trailPoints.length - 1];
    if (last && time < last.t) {
      trailPoints = [];  // a new run of the source
    }
    if (!last || Math.hypot(point[0] - last.p[0], point[1] - last.p[1], point[2] - last.p[2]) >
                 reach * 0.002) {
      trailPoints.push({ t: time, p: point });
    }
    while (trailPoints.length && (trailPoints[0].t < time - TRAIL_SECONDS ||
                                  trailPoints.length > trailPositions.length / 3)) {
      trailPoints.shift();
    }
    trailPoints.forEach((e, i) => trailPositions.set(e.p, 3 * i));
    trailGeometry.attributes.position.needsUpdate = true;
    trailGeometry.setDrawRange(0, trailPoints.length);
  }

  function resize() {
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    if (canvas.width !== Math.floor(w * renderer.getPixelRatio()) ||
        canvas.height !== Math.floor(h * renderer.getPixelRatio())) {
      renderer.setSize(w, h, false);
      camera.aspect = w / Math.max(1, h);
      camera.updateProjectionMatrix();
    }
  }

  // --- Table, sensors, plot ----------------------------------------------

  let history = [];  // {t, degrees: []}

  function buildTable(geometry) {
    const body = document.querySelector('#joints tbody');
    body.innerHTML = '';
    geometry.joints.forEach((range, i) => {
      const row = document.createElement('tr');
      row.innerHTML =
        '<td><span class="swatch"></span>' +
        i + '</td><td id="deg-' + i + '">-</td><td id="counts-' + i + '">-</td>' +
        '<td><span class="state off" id="state-' + i + '">-</span></td>';
      // Set through the DOM: the page's policy refuses inline style attributes.
      row.querySelector('.swatch').style.background = COLOURS[i % COLOURS.length];
      row.title = 'range ' + range.from.toFixed(1) + ' to ' + range.to.toFixed(1) + ' degrees';
      body.appendChild(row);
    });
    el('gripper-row').hidden = !geometry.gripper;
    const sensors = el('sensors');
    sensors.innerHTML = '';
    geometry.sensors.forEach((count, c) => {
      const label = document.createElement('div');
      label.className = 'label';
      label.textContent = 'sensor controller ' + c;
      sensors.appendChild(label);
      for (let k = 0; k < count; k++) {
        const cell = document.createElement('div');
        cell.className = 'cell';
        cell.id = 'sensor-' + c + '-' + k;
        cell.textContent = '-';
        sensors.appendChild(cell);
      }
    });
    history = [];
  }

  function showState(state) {
    state.joints.forEach((j, i) => {
      const deg = el('deg-' + i);
      if (!deg) {
        return;
      }
      deg.textContent = j.degrees === null ? '-' : j.degrees.toFixed(1);
      el('counts-' + i).textContent = j.counts;
      const badge = el('state-' + i);
      badge.textContent = j.motion;
      badge.className = 'state ' + j.motion;
    });
    if (state.gripper !== null) {
      el('gripper').textContent = Math.round(state.gripper * 100) + ' % open';
      el('gripper-bar').style.width = (state.gripper * 100) + '%';
    }
    (state.sensors || []).forEach((values, c) => values.forEach((v, k) => {
      const cell = el('sensor-' + c + '-' + k);
      if (cell) {
        cell.textContent = v;
        const shade = Math.round(235 - Math.min(255, v) * 0.55);
        cell.style.background = 'rgb(' + shade + ',' + (shade + 8) + ',' + (shade + 14) + ')';
        cell.style.color = v > 160 ? 'white' : '';
      }
    }));
    el('time').textContent = state.time.toFixed(1);
    const last = history[history.length - 1];
    if (last && state.time < last.t) {
      history = [];
    }
    history.push({ t: state.time, degrees: state.joints.map((j) => j.degrees) });
    while (history.length && history[0].t < state.time - PLOT_SECONDS) {
      history.shift();
    }
  }

  const plot = el('plot');
  function drawPlot() {
    const ratio = window.devicePixelRatio || 1;
    const w = plot.clientWidth;
    const h = plot.clientHeight;
    if (plot.width !== Math.floor(w * ratio)) {
      plot.width = Math.floor(w * ratio);
      plot.height = Math.floor(h * ratio);
    }
    const g = plot.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, w, h);
    const geometry = view.geometry;
    if (!geometry || !geometry.joints.length) {
      return;
    }
    const n = geometry.joints.length;
    const band = h / n;
    const now = history.length ? history[history.length - 1].t : 0;
    const left = 34;
    const x = (t) => left + (w - left - 4) * (1 - (now - t) / PLOT_SECONDS);
    g.font = '10px sans-serif';
    geometry.joints.forEach((range, i) => {
      const lo = Math.min(range.from, range.to);
      const hi = Math.max(range.from, range.to);
      const top = i * band;
      const y = (d) => top + band - 3 - (band - 6) * (d - lo) / Math.max(1e-9, hi - lo);
      g.fillStyle = i % 2 ? '#ffffff' : '#f6f8fa';
      g.fillRect(0, top, w, band);
      g.fillStyle = '#6b7b8c';
      g.fillText(String(i), 4, top + band / 2 + 3);
      g.strokeStyle = COLOURS[i % COLOURS.length];
      g.lineWidth = 1.5;
      g.beginPath();
      history.forEach((e, k) => {
        const d = Math.max(lo, Math.min(hi, e.degrees[i]));
        if (k === 0) {
          g.moveTo(x(e.t), y(d));
        } else {
          g.lineTo(x(e.t), y(d));
        }
      });
      g.stroke();
    });
  }

  // --- Stream ---------------------------------------------------------------

  let source = null;
  let lastMessage = 0;
  let arrivals = [];  // {at, seq}

  function setConnected(on) {
    view.connected = on;
    const status = el('status');
    status.textContent = on ? 'connected' : 'connection lost';
    status.className = on ? 'ok' : 'lost';
    el('banner').hidden = on;
  }

  function connect() {
    source = new EventSource('events');
    source.addEventListener('geometry', (e) => {
      const geometry = JSON.parse(e.data);
      view.geometry = geometry;
      el('model').textContent = geometry.model || 'no model';
      el('source').textContent = geometry.source;
      buildWorld(geometry);
      buildTable(geometry);
    });
    source.onmessage = (e) => {
      const state = JSON.parse(e.data);
      lastMessage = performance.now();
      arrivals.push({ at: lastMessage, seq: state.seq });
      view.frames++;
      view.lastState = state;
      if (!view.connected) {
        setConnected(true);
      }
      showState(state);
      drawArm(state);
    };
    source.onopen = () => { lastMessage = performance.now(); };
    source.onerror = () => {
      setConnected(false);
      // EventSource retries network errors by itself; a closed one is renewed here.
      if (source.readyState === EventSource.CLOSED) {
        source = null;
        setTimeout(connect, 1000);
      }
    };
  }

  let lastPlot = 0;
  function frame(now) {
    resize();
    controls.update();
    renderer.render(scene, camera);
    arrivals = arrivals.filter((a) => a.at > now - 1000);
    el('rate').textContent = arrivals.length;
    el('states').textContent = new Set(arrivals.map((a) => a.seq)).size;
    if (lastMessage) {
      const age = now - lastMessage;
      el('age').textContent = age < 1000 ? Math.round(age) + ' ms' : (age / 1000).toFixed(1) + ' s';
      if (view.connected && age > LOST_AFTER_MS) {
        setConnected(false);
      }
    }
    if (now - lastPlot > 100) {
      lastPlot = now;
      drawPlot();
    }
    requestAnimationFrame(frame);
  }

  setConnected(false);
  el('status').textContent = 'connecting';
  connect();
  requestAnimationFrame(frame);
})();
