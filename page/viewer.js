// The 3-D viewer: draws a decoded map (vxl_decode.js, vxl_mesh.js) with
// WebGL2, two triangles per face of the faces-only mesh, and drives the
// cameras, the pointer readout, the tower list and the file picker.
//
// Cameras, each fitted to the part of the window the panel leaves free:
//   orbit (default)  perspective around a target: drag to turn, right-drag
//                    or shift-drag to pan, wheel or pinch to zoom; the first
//                    view holds the whole map
//   top              orthographic from straight above (the Top button,
//                    #view=top), x right and y down
//   side             orthographic from beyond the y = 511 edge, levels twice
//                    as tall as columns are wide (the Side button, #view=side)
//   walk             at eye height above the ground under it: W A S D or
//                    the arrows move, drag looks around, shift runs
// The start regions' columns are tinted blue and green in every camera
// (the switch beside the buttons); the map's colours stay as they are.
//
// Two pictures without the panel, for tests (the URL's #picture=):
//   #picture=top     orthographic from straight above, unshaded, untinted,
//                    512 x 512: pixel (x, y) is column (x, y), the colour
//                    view's layout
//   #picture=side    orthographic from beyond the y = 511 edge, shaded,
//                    untinted, 512 x 160: pixel column x is map column x,
//                    and level L fills the two pixel rows 158 - 2L and 159 - 2L
//
// World space: X is the map's x, Y its level (up), Z its y; voxel (x, y, z)
// is the unit cube from (x, z, y). Seen from above with -Z up the screen,
// x runs right and y down, as in the top view picture.
//
// window.vxl_page reports the page's state to scripts (the tests read it):
// state ('loading', 'empty', 'ready', 'error', or 'too large' for a map of
// more faces than the page draws, which offers smaller meshes), message,
// towers, faces, mesh (the kind shown: 'full', 'surface' or 'top'),
// first_frame_ms (from navigation start to the first finished frame),
// read_pixels(points), which draws a frame and returns the RGB of each
// [x, y] (pixel coordinates from the top left of the drawing buffer),
// camera(), the camera's mode and position, map(), the decoded map, and
// layout(), where things are on the window in CSS pixels ([left, top,
// right, bottom] boxes): free (the area beside the panel), map (the map's
// box, ground to its highest voxel, as drawn), towers (each tower's box)
// and labels ({ text, box } of each label shown).
'use strict';

const view_shades = [256, 128, 160, 192, 176, 224];  // up, down, -x, +x, -y, +y, in 1/256
const sky_color = [156, 196, 228];                  // behind the map in shaded views
const eye_height = 2.5;                             // walk mode: eye above the ground, in levels
const step_height = 1;                              // walk mode: the highest step up, in levels
const walk_speed = 12;                              // walk mode: columns per second (shift: 3 times)
const orbit_fov = 0.8;                              // orbit camera: vertical field of view, radians
const fit_margin = 44;                              // CSS pixels left around the fitted map, room for the labels
const side_stretch = 2;                             // side camera: a level is drawn this many columns tall
// Start regions' rectangles (both ends included) and their tints, as
// facts/facts.h and the outlines of vxlforge -d have them.
const region_tints = [
  { x0: 16, x1: 128, y0: 128, y1: 384, rgb: [0.15, 0.4, 1.0] },   // blue
  { x0: 384, x1: 495, y0: 128, y1: 384, rgb: [0.1, 0.85, 0.2] },  // green
];
const tint_share = 0.4;                             // how far a region's colour moves to its tint

const vertex_source = `#version 300 es
layout(location = 0) in uvec2 a_face;
uniform mat4 u_matrix;
uniform bool u_shaded;
uniform float u_shades[6];
uniform bool u_tint;
uniform vec4 u_regions[2];  // x0, x1, y0, y1 of each start region
uniform vec3 u_tints[2];
flat out vec3 v_color;
// Per direction (up, down, -x, +x, -y, +y): the corner the quad starts at and
// its two edges, ordered so that edge_u x edge_v points out of the voxel
// (counter-clockwise seen from outside).
const vec3 origin[6] = vec3[6](vec3(0, 1, 0), vec3(0, 0, 0), vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 0, 0), vec3(0, 0, 1));
const vec3 edge_u[6] = vec3[6](vec3(0, 0, 1), vec3(1, 0, 0), vec3(0, 0, 1), vec3(0, 1, 0), vec3(0, 1, 0), vec3(1, 0, 0));
const vec3 edge_v[6] = vec3[6](vec3(1, 0, 0), vec3(0, 0, 1), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 0, 0), vec3(0, 1, 0));
void main() {
  uint p = a_face.x;
  int d = int(p >> 24u & 7u);
  vec3 voxel = vec3(float(p & 511u), float(p >> 18u & 63u), float(p >> 9u & 511u));
  int k = int(p >> 27u & 3u);  // corner: k & 1 along edge_u, k >> 1 along edge_v
  vec3 at = voxel + origin[d] + float(k & 1) * edge_u[d] + float(k >> 1) * edge_v[d];
  gl_Position = u_matrix * vec4(at, 1.0);
  vec3 rgb = vec3(float(a_face.y >> 16u & 255u), float(a_face.y >> 8u & 255u), float(a_face.y & 255u)) / 255.0;
  if (u_tint)
    for (int r = 0; r < 2; ++r) {
      vec4 b = u_regions[r];
      if (voxel.x >= b.x && voxel.x <= b.y && voxel.z >= b.z && voxel.z <= b.w) rgb = mix(rgb, u_tints[r], ${tint_share});
    }
  v_color = u_shaded ? rgb * (u_shades[d] / 256.0) : rgb;
}`;

const fragment_source = `#version 300 es
precision highp float;
flat in vec3 v_color;
out vec4 color;
void main() { color = vec4(v_color, 1.0); }`;

// ---- small matrix helpers (column-major 4 x 4, as WebGL takes them) ------

function mat_multiply(a, b) {
  const out = new Float32Array(16);
  for (let col = 0; col < 4; ++col)
    for (let row = 0; row < 4; ++row) {
      let sum = 0;
      for (let k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
      out[col * 4 + row] = sum;
    }
  return out;
}

function vec_sub(a, b) { return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]; }
function vec_cross(a, b) { return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]; }
function vec_normal(a) {
  const n = Math.hypot(a[0], a[1], a[2]) || 1;
  return [a[0] / n, a[1] / n, a[2] / n];
}
function vec_dot(a, b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

function mat_look_at(eye, target, up) {
  const f = vec_normal(vec_sub(target, eye)), s = vec_normal(vec_cross(f, up)), u = vec_cross(s, f);
  return new Float32Array([s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0,
    -vec_dot(s, eye), -vec_dot(u, eye), vec_dot(f, eye), 1]);
}

function mat_perspective(fov_y, aspect, near, far) {
  const f = 1 / Math.tan(fov_y / 2), r = 1 / (near - far);
  return new Float32Array([f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) * r, -1, 0, 0, 2 * far * near * r, 0]);
}

function mat_ortho(left, right, bottom, top, near, far) {
  return new Float32Array([2 / (right - left), 0, 0, 0, 0, 2 / (top - bottom), 0, 0, 0, 0, -2 / (far - near), 0,
    -(right + left) / (right - left), -(top + bottom) / (top - bottom), -(far + near) / (far - near), 1]);
}

function mat_invert(m) {
  const inv = new Float32Array(16);
  const [a00, a01, a02, a03, a10, a11, a12, a13, a20, a21, a22, a23, a30, a31, a32, a33] = m;
  const b00 = a00 * a11 - a01 * a10, b01 = a00 * a12 - a02 * a10, b02 = a00 * a13 - a03 * a10;
  const b03 = a01 * a12 - a02 * a11, b04 = a01 * a13 - a03 * a11, b05 = a02 * a13 - a03 * a12;
  const b06 = a20 * a31 - a21 * a30, b07 = a20 * a32 - a22 * a30, b08 = a20 * a33 - a23 * a30;
  const b09 = a21 * a32 - a22 * a31, b10 = a21 * a33 - a23 * a31, b11 = a22 * a33 - a23 * a32;
  const det = b00 * b11 - b01 * b10 + b02 * b09 + b03 * b08 - b04 * b07 + b05 * b06;
  const d = 1 / det;
  inv.set([(a11 * b11 - a12 * b10 + a13 * b09) * d, (a02 * b10 - a01 * b11 - a03 * b09) * d,
    (a31 * b05 - a32 * b04 + a33 * b03) * d, (a22 * b04 - a21 * b05 - a23 * b03) * d,
    (a12 * b08 - a10 * b11 - a13 * b07) * d, (a00 * b11 - a02 * b08 + a03 * b07) * d,
    (a32 * b02 - a30 * b05 - a33 * b01) * d, (a20 * b05 - a22 * b02 + a23 * b01) * d,
    (a10 * b10 - a11 * b08 + a13 * b06) * d, (a01 * b08 - a00 * b10 - a03 * b06) * d,
    (a30 * b04 - a31 * b02 + a33 * b00) * d, (a21 * b02 - a20 * b04 - a23 * b00) * d,
    (a11 * b07 - a10 * b09 - a12 * b06) * d, (a00 * b09 - a01 * b07 + a02 * b06) * d,
    (a31 * b01 - a30 * b03 - a32 * b00) * d, (a20 * b03 - a21 * b01 + a22 * b00) * d]);
  return inv;
}

function mat_apply(m, p) {
  const x = p[0], y = p[1], z = p[2];
  const w = m[3] * x + m[7] * y + m[11] * z + m[15];
  return [(m[0] * x + m[4] * y + m[8] * z + m[12]) / w, (m[1] * x + m[5] * y + m[9] * z + m[13]) / w,
    (m[2] * x + m[6] * y + m[10] * z + m[14]) / w, w];
}

// ---- page state ------------------------------------------------------------

const page = {
  fixed_view: null,    // 'top', 'side' or null: a #picture= (no panel), or the interactive cameras
  tint: true,          // the start regions tinted
  gl: null, program: null, buffer: null, vao: null, uniforms: {},
  map: null, name: '', faces: 0, towers: [],
  mode: 'orbit',       // 'orbit', 'top', 'side' or 'walk'
  max_level: 63,       // the open map's highest solid voxel
  orbit: null,         // { target, yaw, pitch, distance }: first_orbit() once there is a canvas
  walk: { x: 256, y: 256, yaw: 0, pitch: 0 },
  flight: null,        // a running camera flight: { from, to, start, duration }
  keys: new Set(),
  pointers: new Map(), // pointer id -> last [x, y]
  last_pointer: null,  // [x, y] of the mouse over the canvas
  frame_queued: false, last_time: 0,
  first_mode: 'orbit', // the camera a map opens with (#view=)
  label_boxes: [],     // { text, box } of the labels placed last
  matrix: null,
  map_listeners: [],   // called with (name, bytes) each time a map is shown (app.js)
  no_view_message: '', // why there is no 3-D view, where there is none
};

window.vxl_page = { state: 'loading', message: '', towers: [], faces: 0, first_frame_ms: null, read_pixels: null };

function element(id) { return document.getElementById(id); }

function hex_color(rgb) { return '#' + rgb.toString(16).padStart(6, '0'); }

function show_message(text, is_error) {
  const box = element('message');
  box.textContent = text;
  box.hidden = text === '';
  box.classList.toggle('error', !!is_error);
}

// ---- WebGL -----------------------------------------------------------------

function compile(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
  return shader;
}

function start_gl(canvas) {
  const gl = canvas.getContext('webgl2', { antialias: false, alpha: false, preserveDrawingBuffer: false });
  if (!gl) return false;
  const program = gl.createProgram();
  gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, vertex_source));
  gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, fragment_source));
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
  page.gl = gl;
  page.program = program;
  for (const name of ['u_matrix', 'u_shaded', 'u_shades', 'u_tint', 'u_regions', 'u_tints'])
    page.uniforms[name] = gl.getUniformLocation(program, name);
  page.vao = gl.createVertexArray();
  page.buffer = gl.createBuffer();
  gl.bindVertexArray(page.vao);
  gl.bindBuffer(gl.ARRAY_BUFFER, page.buffer);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribIPointer(0, 2, gl.UNSIGNED_INT, 8, 0);
  page.index_buffer = gl.createBuffer();
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, page.index_buffer);
  gl.bindVertexArray(null);
  return true;
}

// Each face becomes four vertices, its two words with the corner number in
// bits 27-28 of the first, and two triangles of the index buffer. (One
// instanced quad per face would need a quarter of the memory, but software
// WebGL draws instances about ten times slower.)
function upload_faces(mesh) {
  const gl = page.gl, n = mesh.count;
  const vertices = new Uint32Array(8 * n), indices = new Uint32Array(6 * n);
  for (let i = 0; i < n; ++i) {
    const a = mesh.faces[2 * i], b = mesh.faces[2 * i + 1], v = 4 * i;
    for (let k = 0; k < 4; ++k) {
      vertices[8 * i + 2 * k] = (a | k << 27) >>> 0;
      vertices[8 * i + 2 * k + 1] = b;
    }
    indices[6 * i] = v;
    indices[6 * i + 1] = indices[6 * i + 4] = v + 1;
    indices[6 * i + 2] = indices[6 * i + 3] = v + 2;
    indices[6 * i + 5] = v + 3;
  }
  gl.bindVertexArray(page.vao);
  gl.bindBuffer(gl.ARRAY_BUFFER, page.buffer);
  gl.bufferData(gl.ARRAY_BUFFER, vertices, gl.STATIC_DRAW);
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, page.index_buffer);
  gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, indices, gl.STATIC_DRAW);
  gl.bindVertexArray(null);
  page.faces = mesh.count;
}

// ---- cameras ---------------------------------------------------------------

function drawing_size() { return [page.gl.drawingBufferWidth, page.gl.drawingBufferHeight]; }

function ground_level(x, y) {
  const cx = Math.min(511, Math.max(0, Math.floor(x))), cy = Math.min(511, Math.max(0, Math.floor(y)));
  return vxl_column_top(page.map, cy * 512 + cx) + 1;
}

function orbit_eye(o) {
  const c = Math.cos(o.pitch);
  return [o.target[0] + o.distance * c * Math.sin(o.yaw), o.target[1] + o.distance * Math.sin(o.pitch),
    o.target[2] + o.distance * c * Math.cos(o.yaw)];
}

function walk_eye() {
  const w = page.walk;
  return [w.x, ground_level(w.x, w.y) + eye_height, w.y];
}

function walk_direction() {
  const w = page.walk, c = Math.cos(w.pitch);
  return [-Math.sin(w.yaw) * c, Math.sin(w.pitch), -Math.cos(w.yaw) * c];
}

// The part of the canvas the panel leaves free, as fractions of the canvas:
// [x offset of its centre, y offset of its centre, its width, its height]
// (offsets in clip space units, so that the scene can be centred there).
function free_area() {
  const canvas = element('view'), panel = element('panel');
  const w = canvas.clientWidth, h = canvas.clientHeight;
  const r = panel.getBoundingClientRect();
  if (r.width === 0 || w === 0 || h === 0 || page.fixed_view) return [0, 0, 1, 1];  // no panel shown
  if (r.bottom >= h - 1 && r.width >= w * 0.9) {  // a sheet along the bottom (narrow screens)
    const free = Math.max(0.3, r.top / h);
    return [0, 1 - free, 1, free];
  }
  const free = Math.max(0.3, (w - r.right) / w);  // a column on the left
  return [1 - free, 0, free, 1];
}

// The free area's centre on the canvas, in CSS pixels: where the camera looks.
function view_centre() {
  const canvas = element('view'), [dx, dy] = free_area();
  return [(1 + dx) / 2 * canvas.clientWidth, (1 - dy) / 2 * canvas.clientHeight];
}

// Squeezes a projection made for the free area's shape into the free area
// and moves it there, in clip space.
function into_free_area(projection) {
  const [dx, dy, fw, fh] = free_area();
  return mat_multiply(new Float32Array([fw, 0, 0, 0, 0, fh, 0, 0, 0, 0, 1, 0, dx, dy, 0, 1]), projection);
}

// The free area's size in CSS pixels.
function free_size() {
  const canvas = element('view'), [, , fw, fh] = free_area();
  return [Math.max(1, canvas.clientWidth * fw), Math.max(1, canvas.clientHeight * fh)];
}

// Perspective for the orbit and walk cameras, centred on the free area.
function perspective(fov_y, near, far) {
  const [w, h] = free_size();
  return into_free_area(mat_perspective(fov_y, w / h, near, far));
}

// An orthographic camera that shows `across` by `tall` world units, centred
// on `centre`, as large as the free area holds with fit_margin around it.
function fitted_ortho(across, tall, eye, centre, up) {
  const [w, h] = free_size();
  const scale = Math.max(0.01, Math.min((w - 2 * fit_margin) / across, (h - 2 * fit_margin) / tall));
  const half_w = w / 2 / scale, half_h = h / 2 / scale;
  return into_free_area(mat_multiply(mat_ortho(-half_w, half_w, -half_h, half_h, 1, 2000), mat_look_at(eye, centre, up)));
}

function top_matrix() { return fitted_ortho(512, 512, [256, 200, 256], [256, 0, 256], [0, 0, -1]); }

// From beyond y = 511, the levels stretched by side_stretch.
function side_matrix() {
  const top = page.max_level + 1;
  const stretch = new Float32Array([1, 0, 0, 0, 0, side_stretch, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
  const centre = [256, side_stretch * top / 2, 0];
  return mat_multiply(fitted_ortho(512, side_stretch * top, [256, centre[1], 1200], centre, [0, 1, 0]), stretch);
}

function camera_matrix() {
  if (page.fixed_view === 'top')
    return mat_multiply(mat_ortho(-256, 256, -256, 256, 1, 200), mat_look_at([256, 100, 256], [256, 0, 256], [0, 0, -1]));
  if (page.fixed_view === 'side')
    return mat_multiply(mat_ortho(-256, 256, -40, 40, 1, 1200), mat_look_at([256, 40, 700], [256, 40, 0], [0, 1, 0]));
  if (page.mode === 'top') return top_matrix();
  if (page.mode === 'side') return side_matrix();
  if (page.mode === 'walk') {
    const eye = walk_eye(), d = walk_direction();
    const target = [eye[0] + d[0], eye[1] + d[1], eye[2] + d[2]];
    return mat_multiply(perspective(1.1, 0.05, 1200), mat_look_at(eye, target, [0, 1, 0]));
  }
  return orbit_matrix(page.orbit);
}

function orbit_matrix(o) {
  const eye = orbit_eye(o);
  const near = Math.max(0.5, o.distance / 200), far = o.distance + 1400;
  return mat_multiply(perspective(orbit_fov, near, far), mat_look_at(eye, o.target, [0, 1, 0]));
}

// The eight corners of the map's box, ground to its highest voxel.
function map_box_corners() {
  const corners = [];
  for (const x of [0, 512]) for (const z of [0, page.max_level + 1]) for (const y of [0, 512]) corners.push([x, z, y]);
  return corners;
}

// The box on the window, in CSS pixels, of world points seen through `matrix`.
function screen_box(matrix, points) {
  const canvas = element('view'), w = canvas.clientWidth, h = canvas.clientHeight;
  const box = [Infinity, Infinity, -Infinity, -Infinity];
  for (const point of points) {
    const p = mat_apply(matrix, point);
    if (p[3] <= 0) return null;
    const x = (p[0] + 1) / 2 * w, y = (1 - p[1]) / 2 * h;
    box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y);
    box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y);
  }
  return box;
}

// The free area in CSS pixels: [left, top, right, bottom].
function free_box() {
  const canvas = element('view'), [dx, dy, fw, fh] = free_area(), w = canvas.clientWidth, h = canvas.clientHeight;
  const left = (1 + dx - fw) / 2 * w, top = (1 - dy - fh) / 2 * h;
  return [left, top, left + fw * w, top + fh * h];
}

function box_inside(inner, outer) {
  return inner !== null && inner[0] >= outer[0] && inner[1] >= outer[1] && inner[2] <= outer[2] && inner[3] <= outer[3];
}

// The first view: the whole map from above its (511, 511) corner, the
// corner the isometric picture is drawn from, as near as the free area
// holds the map's box with fit_margin around it (the distance found by
// bisection: the box shrinks on the window as the camera backs away).
function first_orbit() {
  const free = free_box();
  const room = [free[0] + fit_margin, free[1] + fit_margin, free[2] - fit_margin, free[3] - fit_margin];
  const orbit = (distance) => ({ target: [256, (page.max_level + 1) / 2, 256], yaw: Math.PI / 4, pitch: 0.62, distance });
  const fits = (distance) => box_inside(screen_box(orbit_matrix(orbit(distance)), map_box_corners()), room);
  let near = 100, far = 6000;
  if (fits(near)) return orbit(near);
  for (let i = 0; i < 40; ++i) {
    const mid = (near + far) / 2;
    if (fits(mid)) far = mid; else near = mid;
  }
  return orbit(far);
}

// Chooses a camera: 'orbit' (the first view), 'top' or 'side'; the address's
// #view= follows.
function set_camera(mode) {
  page.mode = mode;
  page.flight = null;
  page.orbit = first_orbit();
  const p = new URLSearchParams(location.hash.slice(1));
  if (mode === 'orbit') p.delete('view'); else p.set('view', mode);
  const hash = p.toString();
  if (hash !== location.hash.slice(1)) history.replaceState(null, '', hash === '' ? location.pathname + location.search : `#${hash}`);
  update_mode_button();
  request_frame();
}

function reset_camera() { set_camera('orbit'); }

// ---- drawing ---------------------------------------------------------------

function resize_canvas() {
  const canvas = element('view');
  if (page.fixed_view === 'top') { canvas.width = 512; canvas.height = 512; return; }
  if (page.fixed_view === 'side') { canvas.width = 512; canvas.height = 160; return; }
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio)), height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
}

function draw_frame() {
  const gl = page.gl;
  resize_canvas();
  const [width, height] = drawing_size();
  gl.viewport(0, 0, width, height);
  const top = page.fixed_view === 'top';
  if (top) gl.clearColor(0, 0, 0, 1);
  else gl.clearColor(sky_color[0] / 255, sky_color[1] / 255, sky_color[2] / 255, 1);
  gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
  if (!page.map) return;
  gl.enable(gl.DEPTH_TEST);
  gl.enable(gl.CULL_FACE);
  gl.useProgram(page.program);
  page.matrix = camera_matrix();
  gl.uniformMatrix4fv(page.uniforms.u_matrix, false, page.matrix);
  gl.uniform1i(page.uniforms.u_shaded, top || page.mode === 'top' ? 0 : 1);
  gl.uniform1fv(page.uniforms.u_shades, view_shades);
  gl.uniform1i(page.uniforms.u_tint, page.tint && !page.fixed_view ? 1 : 0);
  gl.uniform4fv(page.uniforms.u_regions, region_tints.flatMap((r) => [r.x0, r.x1, r.y0, r.y1]));
  gl.uniform3fv(page.uniforms.u_tints, region_tints.flatMap((r) => r.rgb));
  gl.bindVertexArray(page.vao);
  gl.drawElements(gl.TRIANGLES, 6 * page.faces, gl.UNSIGNED_INT, 0);
  gl.bindVertexArray(null);
  place_labels();
}

// Draws a frame and reads it back whole: the RGB of each [x, y] of
// `points`, in pixel coordinates from the top left.
function read_pixels(points) {
  draw_frame();
  const gl = page.gl, [width, height] = drawing_size(), frame = new Uint8Array(4 * width * height);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, frame);
  return points.map(([x, y]) => {
    const at = 4 * ((height - 1 - y) * width + x);
    return [frame[at], frame[at + 1], frame[at + 2]];
  });
}

function request_frame() {
  if (page.frame_queued || !page.gl) return;
  page.frame_queued = true;
  requestAnimationFrame(animate);
}

// One animation step: camera flight, walking, then the frame. Asks for the
// next step only while something moves.
function animate(time) {
  page.frame_queued = false;
  const dt = page.last_time ? Math.min(0.1, (time - page.last_time) / 1000) : 0;
  page.last_time = time;
  let moving = false;
  if (page.flight) moving = step_flight(time) || moving;
  if (page.mode === 'walk' && page.keys.size > 0) moving = step_walk(dt) || true;
  draw_frame();
  update_readout();
  if (moving) request_frame();
  else page.last_time = 0;
}

// ---- labels ----------------------------------------------------------------

// Corners and axis marks: text pinned to points of the map's ground.
const label_points = [
  ['(0, 0)', 0, 0], ['(511, 0)', 511, 0], ['(0, 511)', 0, 511], ['(511, 511)', 511, 511],
  ['x 128', 128, -6], ['x 256', 256, -6], ['x 384', 384, -6],
  ['y 128', -6, 128], ['y 256', -6, 256], ['y 384', -6, 384],
];

function make_labels() {
  const box = element('labels');
  box.textContent = '';
  for (const [text] of label_points) {
    const span = document.createElement('span');
    span.textContent = text;
    span.className = text.startsWith('(') ? 'corner' : 'axis';
    box.appendChild(span);
  }
}

// Which labels a camera shows: from the side the y axis and the far
// corners fall onto the near ones.
function label_shown(text, x, y) {
  if (page.mode !== 'side') return true;
  return text.startsWith('x ') || (text.startsWith('(') && y === 511);
}

// Places the labels in the free area: an axis mark on its point, a corner's
// label beside its corner, away from the map's middle and from the towers
// as drawn, and every label moved inside the free area where it would
// stick out of it.
function place_labels() {
  const box = element('labels');
  box.hidden = page.fixed_view !== null || !page.map;
  if (box.hidden) return;
  const canvas = element('view'), w = canvas.clientWidth, h = canvas.clientHeight;
  const free = free_box();
  const to_screen = (point) => {
    const p = mat_apply(page.matrix, point);
    return p[3] > 0 ? [(p[0] + 1) / 2 * w, (1 - p[1]) / 2 * h] : null;
  };
  const middle = to_screen([256, (page.max_level + 1) / 2, 256]) || [w / 2, h / 2];
  const towers = tower_boxes();
  const overlaps = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
  page.label_boxes = [];
  label_points.forEach(([text, x, y], i) => {
    const span = box.children[i];
    const inside = x >= 0 && y >= 0;
    const at = to_screen([x + (inside ? 0.5 : 0), inside ? ground_level(x, y) : 0, y + (inside ? 0.5 : 0)]);
    const visible = at !== null && label_shown(text, x, y) && at[0] >= free[0] && at[0] <= free[2] && at[1] >= free[1] &&
                    at[1] <= free[3];
    span.hidden = !visible;
    if (!visible) return;
    const bw = span.offsetWidth, bh = span.offsetHeight;
    const place = (cx, cy) => {
      const left = clamp(cx - bw / 2, free[0] + 2, free[2] - 2 - bw), top = clamp(cy - bh / 2, free[1] + 2, free[3] - 2 - bh);
      return [left, top, left + bw, top + bh];
    };
    let placed = place(at[0], at[1]);
    if (inside) {
      let dx = at[0] - middle[0], dy = at[1] - middle[1];
      const n = Math.hypot(dx, dy) || 1;
      dx /= n; dy /= n;
      const reach = Math.abs(dx) * bw / 2 + Math.abs(dy) * bh / 2 + 4;
      for (let step = 0; step < 12; ++step) {
        placed = place(at[0] + dx * (reach + 8 * step), at[1] + dy * (reach + 8 * step));
        if (!towers.some((t) => overlaps(t, placed))) break;
      }
    }
    span.style.transform = `translate(${placed[0].toFixed(1)}px, ${placed[1].toFixed(1)}px)`;
    page.label_boxes.push({ text, box: placed });
  });
}

// Each tower's box on the window as drawn: from its foot to above its rim,
// the platform's width around it.
function tower_boxes() {
  const boxes = [];
  for (const t of page.towers) {
    const points = [];
    for (const [dx, dy] of [[-6, -6], [7, -6], [-6, 7], [7, 7]])
      for (const z of [Math.max(0, t.top_level - 12), t.top_level + 2]) points.push([t.x + dx, z, t.y + dy]);
    const b = screen_box(page.matrix, points);
    if (b !== null) boxes.push(b);
  }
  return boxes;
}

function layout() {
  if (!page.map || !page.matrix) return null;
  return { free: free_box(), map: screen_box(page.matrix, map_box_corners()), towers: tower_boxes(),
           labels: page.label_boxes.map((l) => ({ text: l.text, box: l.box.slice() })) };
}

// ---- picking: the column under a point of the canvas ----------------------

// The first solid voxel along the ray from `from` in direction `d`, walked
// voxel by voxel through the map's box; null when the ray misses.
function cast_ray(from, d) {
  let t0 = 0, t1 = 1e9;
  const low = [0, 0, 0], high = [512, 64, 512];
  for (let a = 0; a < 3; ++a) {
    if (Math.abs(d[a]) < 1e-12) {
      if (from[a] < low[a] || from[a] > high[a]) return null;
      continue;
    }
    let ta = (low[a] - from[a]) / d[a], tb = (high[a] - from[a]) / d[a];
    if (ta > tb) [ta, tb] = [tb, ta];
    t0 = Math.max(t0, ta);
    t1 = Math.min(t1, tb);
  }
  if (t0 > t1) return null;
  const p = [from[0] + d[0] * (t0 + 1e-6), from[1] + d[1] * (t0 + 1e-6), from[2] + d[2] * (t0 + 1e-6)];
  const cell = p.map((v, a) => Math.min(high[a] - 1, Math.max(0, Math.floor(v))));
  const step = d.map((v) => (v > 0 ? 1 : -1));
  const next = cell.map((c, a) => (d[a] === 0 ? Infinity : ((c + (step[a] > 0 ? 1 : 0)) - p[a]) / d[a]));
  const delta = d.map((v) => (v === 0 ? Infinity : Math.abs(1 / v)));
  for (let i = 0; i < 1200; ++i) {
    const [x, z, y] = cell;
    if (vxl_is_solid(page.map, y * 512 + x, z)) return { x, y };
    const a = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
    cell[a] += step[a];
    if (cell[a] < 0 || cell[a] >= high[a]) return null;
    next[a] += delta[a];
  }
  return null;
}

function column_at(canvas_x, canvas_y) {
  if (!page.map || !page.matrix) return null;
  const canvas = element('view');
  const nx = canvas_x / canvas.clientWidth * 2 - 1, ny = 1 - canvas_y / canvas.clientHeight * 2;
  const inverse = mat_invert(page.matrix);
  const near = mat_apply(inverse, [nx, ny, -1]), far = mat_apply(inverse, [nx, ny, 1]);
  return cast_ray(near.slice(0, 3), vec_normal(vec_sub(far, near).slice(0, 3)));
}

function update_readout() {
  const box = element('readout');
  let point = page.last_pointer;
  if (page.mode === 'walk') point = view_centre();
  const hit = point ? column_at(point[0], point[1]) : null;
  if (!hit) {
    box.textContent = page.map ? 'Point at the map to see a column.' : '';
    return;
  }
  const c = hit.y * 512 + hit.x, color = vxl_surface_color(page.map, c);
  box.innerHTML = '';
  const swatch = document.createElement('span');
  swatch.className = 'swatch';
  swatch.style.background = hex_color(color);
  box.append(`x ${hit.x}, y ${hit.y}, top level ${vxl_column_top(page.map, c)}, colour `, swatch, ` ${hex_color(color)}`);
}

// ---- tower list and flights ------------------------------------------------

function fill_tower_list() {
  const list = element('towers');
  list.textContent = '';
  for (const t of page.towers) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = hex_color(t.color);
    button.append(`${t.index + 1} `, swatch, ` ${t.name} (${t.x}, ${t.y}), top ${t.top_level}`);
    button.title = `Fly to tower ${t.index + 1}, the ${t.name} one`;
    button.addEventListener('click', () => fly_to_tower(t));
    item.appendChild(button);
    list.appendChild(item);
  }
  element('tower-count').textContent = page.towers.length === 0 ? 'none found' : String(page.towers.length);
}

function fly_to_tower(t) {
  if (page.mode !== 'orbit') { page.mode = 'orbit'; update_mode_button(); }
  const from = { ...page.orbit, target: page.orbit.target.slice() };
  const to = { target: [t.x + 0.5, t.top_level + 2, t.y + 0.5], yaw: from.yaw, pitch: 0.5, distance: 110 };
  page.flight = { from, to, start: performance.now(), duration: 900 };
  request_frame();
}

function step_flight(time) {
  const f = page.flight, s = Math.min(1, (time - f.start) / f.duration), e = s * s * (3 - 2 * s);
  const mix = (a, b) => a + (b - a) * e;
  page.orbit = {
    target: [0, 1, 2].map((i) => mix(f.from.target[i], f.to.target[i])),
    yaw: mix(f.from.yaw, f.to.yaw), pitch: mix(f.from.pitch, f.to.pitch), distance: mix(f.from.distance, f.to.distance),
  };
  if (s >= 1) page.flight = null;
  return s < 1;
}

// ---- orbit and walk controls -----------------------------------------------

function clamp(v, low, high) { return Math.min(high, Math.max(low, v)); }

// The top and side cameras stay as fitted; a drag there turns the first view.
function leave_flat_camera() {
  if (page.mode !== 'top' && page.mode !== 'side') return;
  set_camera('orbit');
}

function turn(dx, dy) {
  leave_flat_camera();
  if (page.mode === 'walk') {
    page.walk.yaw -= dx * 0.005;
    page.walk.pitch = clamp(page.walk.pitch - dy * 0.005, -1.5, 1.5);
  } else {
    page.orbit.yaw -= dx * 0.006;
    page.orbit.pitch = clamp(page.orbit.pitch + dy * 0.006, 0.05, 1.55);
  }
  page.flight = null;
  request_frame();
}

// Moves the orbit target along the ground by a drag of dx, dy pixels.
function pan(dx, dy) {
  leave_flat_camera();
  const o = page.orbit, scale = o.distance / element('view').clientHeight * 0.9;
  const right = [Math.cos(o.yaw), -Math.sin(o.yaw)], ahead = [-Math.sin(o.yaw), -Math.cos(o.yaw)];
  o.target[0] = clamp(o.target[0] - (right[0] * dx - ahead[0] * dy) * scale, -64, 576);
  o.target[2] = clamp(o.target[2] - (right[1] * dx - ahead[1] * dy) * scale, -64, 576);
  page.flight = null;
  request_frame();
}

function zoom(factor) {
  leave_flat_camera();
  page.orbit.distance = clamp(page.orbit.distance * factor, 8, 2000);
  page.flight = null;
  request_frame();
}

// Walks by the keys held: forward and back, sideways. A step to a column
// more than step_height above the ground underfoot is refused along that
// axis, so the eye never enters a wall or the ground.
function step_walk(dt) {
  const k = page.keys;
  const forward = (k.has('w') || k.has('arrowup') ? 1 : 0) - (k.has('s') || k.has('arrowdown') ? 1 : 0);
  const side = (k.has('d') || k.has('arrowright') ? 1 : 0) - (k.has('a') || k.has('arrowleft') ? 1 : 0);
  if (forward === 0 && side === 0) return false;
  const speed = walk_speed * (k.has('shift') ? 3 : 1) * dt;
  walk_by(forward * speed, side * speed);
  return true;
}

// Moves the walker `forward` columns ahead and `side` to the right, each
// axis only as far as the ground allows (see step_walk).
function walk_by(forward, side) {
  const w = page.walk;
  const dx = -Math.sin(w.yaw) * forward + Math.cos(w.yaw) * side;
  const dy = -Math.cos(w.yaw) * forward - Math.sin(w.yaw) * side;
  const ground = ground_level(w.x, w.y);
  const can_stand = (x, y) => x >= 0.5 && x <= 511.5 && y >= 0.5 && y <= 511.5 && ground_level(x, y) <= ground + step_height;
  if (can_stand(w.x + dx, w.y)) w.x += dx;
  if (can_stand(w.x, w.y + dy)) w.y += dy;
}

function set_mode(mode) {
  if (!page.map || mode === page.mode) return;
  if (mode === 'orbit' && page.mode !== 'walk') return set_camera('orbit');
  page.flight = null;
  if (mode === 'walk') {
    const o = page.orbit;
    page.walk = { x: clamp(o.target[0], 0.5, 511.5), y: clamp(o.target[2], 0.5, 511.5), yaw: o.yaw, pitch: 0 };
  } else {
    const w = page.walk;
    page.orbit = { target: [w.x, ground_level(w.x, w.y), w.y], yaw: w.yaw, pitch: 0.6, distance: 120 };
  }
  page.mode = mode;
  update_mode_button();
  request_frame();
}

function update_mode_button() {
  const crosshair = element('crosshair'), [x, y] = view_centre();
  crosshair.hidden = page.mode !== 'walk';
  crosshair.style.left = `${x}px`;
  crosshair.style.top = `${y}px`;
  element('walk').textContent = page.mode === 'walk' ? 'Orbit' : 'Walk';
  for (const [id, mode] of [['walk', 'walk'], ['view-top', 'top'], ['view-side', 'side']])
    element(id).setAttribute('aria-pressed', page.mode === mode ? 'true' : 'false');
}

function attach_controls(canvas) {
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  canvas.addEventListener('pointerdown', (e) => {
    canvas.setPointerCapture(e.pointerId);
    page.pointers.set(e.pointerId, { x: e.offsetX, y: e.offsetY, button: e.button, shift: e.shiftKey });
  });
  canvas.addEventListener('pointermove', (e) => {
    page.last_pointer = [e.offsetX, e.offsetY];
    const p = page.pointers.get(e.pointerId);
    if (!p) {  // hovering: the readout follows, the picture stays as drawn
      update_readout();
      return;
    }
    const dx = e.offsetX - p.x, dy = e.offsetY - p.y;
    if (page.pointers.size >= 2) pinch(e.pointerId, e.offsetX, e.offsetY);
    else if (page.mode === 'orbit' && (p.button === 2 || p.shift || p.button === 1)) pan(dx, dy);
    else turn(dx, dy);
    p.x = e.offsetX;
    p.y = e.offsetY;
  });
  const release = (e) => page.pointers.delete(e.pointerId);
  canvas.addEventListener('pointerup', release);
  canvas.addEventListener('pointercancel', release);
  canvas.addEventListener('pointerleave', () => {
    page.last_pointer = null;
    update_readout();
  });
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    zoom(Math.exp(e.deltaY * (e.deltaMode === 1 ? 0.05 : 0.0015)));
  }, { passive: false });
  window.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLInputElement) return;
    const key = e.key.toLowerCase();
    if (key === 'r') reset_camera();
    else if (key === 'escape') set_mode('orbit');
    else if (key === 'f') set_mode(page.mode === 'walk' ? 'orbit' : 'walk');
    else if (page.mode === 'walk' && /^(w|a|s|d|shift|arrow(up|down|left|right))$/.test(key)) {
      page.keys.add(key);
      e.preventDefault();
      request_frame();
    } else if (page.mode === 'orbit' && /^arrow/.test(key)) {
      const d = { arrowleft: [30, 0], arrowright: [-30, 0], arrowup: [0, 30], arrowdown: [0, -30] }[key];
      pan(d[0], d[1]);
      e.preventDefault();
    } else if (key === '+' || key === '=') zoom(0.8);
    else if (key === '-') zoom(1.25);
  });
  window.addEventListener('keyup', (e) => page.keys.delete(e.key.toLowerCase()));
  window.addEventListener('blur', () => page.keys.clear());
  window.addEventListener('resize', () => { update_mode_button(); request_frame(); });
}

// Two pointers: in orbit, their distance zooms and their midpoint pans; in
// walk mode, spreading them walks ahead and pinching walks back, so a touch
// screen can walk without keys.
function pinch(id, x, y) {
  const others = [...page.pointers.entries()].filter(([k]) => k !== id);
  const [, other] = others[0], me = page.pointers.get(id);
  const before = Math.hypot(me.x - other.x, me.y - other.y), after = Math.hypot(x - other.x, y - other.y);
  if (page.mode === 'walk') {
    walk_by((after - before) * 0.15, 0);
    request_frame();
    return;
  }
  if (before > 0 && after > 0) zoom(before / after);
  pan((x - me.x) / 2, (y - me.y) / 2);
}

// ---- opening maps ------------------------------------------------------------

// Decodes `bytes` and shows the map; a file that is not a map leaves the
// page as it was and shows the reader's message.
function open_map(name, bytes) {
  const result = decode_vxl(bytes);
  if (result.error) {
    window.vxl_page.state = page.map ? 'ready' : 'error';
    window.vxl_page.message = `${name}: ${result.error}`;
    show_message(window.vxl_page.message, true);
    return false;
  }
  page.map = result.map;
  page.name = name;
  page.towers = vxl_find_towers(page.map);
  page.max_level = 0;
  for (let c = 0; c < 512 * 512; ++c) page.max_level = Math.max(page.max_level, vxl_column_top(page.map, c));
  fill_tower_list();
  element('map-name').textContent = name;
  document.body.classList.remove('empty');
  if (!page.gl) {
    element('mesh-facts').textContent = '';
    show_message(page.no_view_message, true);
    Object.assign(window.vxl_page, { state: 'ready', message: '', towers: page.towers, faces: page.faces });
    for (const listener of page.map_listeners) listener(name, bytes);
    return true;
  }
  const faces = vxl_count_faces(page.map);
  for (const listener of page.map_listeners) listener(name, bytes);
  if (faces > vxl_face_limit) {
    offer_smaller_mesh(name, faces);
    return false;
  }
  show_mesh('full');
  return true;
}

// Draws the shown map at once and waits until the frame is done; false
// without a 3-D view.
function draw_map_now() {
  if (!page.gl || !page.map) return false;
  draw_frame();
  const gl = page.gl, pixel = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);  // waits until the frame is drawn
  return true;
}

// Builds and shows the mesh of `kind` (vxl_mesh.js) of the open map.
function show_mesh(kind) {
  upload_faces(vxl_build_faces(page.map, kind));
  const coarser = kind === 'full' ? '' : kind === 'top' ? ' (top voxels only)' : ' (columns filled to their tops)';
  element('mesh-facts').textContent =
      `${page.faces.toLocaleString('en')} faces${coarser}, ${(2 * page.faces).toLocaleString('en')} triangles`;
  show_message('', false);
  set_camera(page.first_mode);
  page.first_mode = 'orbit';
  Object.assign(window.vxl_page, { state: 'ready', message: '', towers: page.towers, faces: page.faces, mesh: kind });
  draw_frame();
}
// A map whose mesh has more faces than the page draws (vxl_face_limit) is
// measured, not built: one line says so, with a button for each smaller
// mesh that fits, and nothing is drawn until one is chosen.
function offer_smaller_mesh(name, faces) {
  const count = (n) => n.toLocaleString('en');
  const text = `${name}: ${count(faces)} faces, more than the ${count(vxl_face_limit)} this page can draw; show`;
  window.vxl_page.state = 'too large';
  window.vxl_page.message = text + ' the top view or a coarser mesh';
  show_message(text, true);
  const box = element('message');
  const choices = [['top', 'the top view'], ['surface', 'a coarser mesh']];
  choices.forEach(([kind, label], i) => {
    const n = vxl_count_faces(page.map, kind);
    if (n > vxl_face_limit) return;
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.mesh = kind;
    button.textContent = `${label} (${count(n)} faces)`;
    button.addEventListener('click', () => show_mesh(kind));
    box.append(i === 0 ? ' ' : ' or ', button);
  });
}

function open_file(file) {
  if (file.size > vxl_max_file_size) {
    window.vxl_page.message = `${file.name}: file too large for a map`;
    window.vxl_page.state = page.map ? 'ready' : 'error';
    show_message(window.vxl_page.message, true);
    return;
  }
  show_message(`Reading ${file.name}\u2026`, false);
  file.arrayBuffer().then((buffer) => open_map(file.name, new Uint8Array(buffer)), (error) => {
    window.vxl_page.message = `${file.name}: ${error.message}`;
    show_message(window.vxl_page.message, true);
  });
}

function attach_file_inputs() {
  const input = element('file');
  input.addEventListener('change', () => { if (input.files.length > 0) open_file(input.files[0]); input.value = ''; });
  const stop = (e) => { e.preventDefault(); e.stopPropagation(); };
  window.addEventListener('dragover', (e) => { stop(e); document.body.classList.add('dragging'); });
  window.addEventListener('dragleave', (e) => { stop(e); document.body.classList.remove('dragging'); });
  window.addEventListener('drop', (e) => {
    stop(e);
    document.body.classList.remove('dragging');
    const files = e.dataTransfer ? e.dataTransfer.files : [];
    if (files.length > 0) open_file(files[0]);
  });
}

function base64_bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The embedded map: the file's bytes, deflated (zlib format) and in base64.
async function embedded_map() {
  const data = element('map-data');
  if (!data || data.textContent.trim() === '') return null;
  if (typeof DecompressionStream === 'undefined')
    throw new Error('this browser cannot inflate it (no DecompressionStream); open the .vxl file with Open map\u2026');
  const packed = base64_bytes(data.textContent.trim());
  const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('deflate'));
  return { name: data.dataset.name, bytes: new Uint8Array(await new Response(stream).arrayBuffer()) };
}

function mark_first_frame() {
  if (draw_map_now()) window.vxl_page.first_frame_ms = Math.round(performance.now());
}

async function start_page() {
  const hash = new URLSearchParams(location.hash.slice(1));
  const picture = hash.get('picture'), view = hash.get('view');
  page.fixed_view = picture === 'top' || picture === 'side' ? picture : null;
  page.first_mode = view === 'top' || view === 'side' ? view : 'orbit';
  if (page.fixed_view) document.body.classList.add('fixed-view');
  const canvas = element('view');
  let started = false, reason = 'it is not available here';
  try {
    started = start_gl(canvas);
  } catch (error) {
    reason = `its shaders did not compile: ${error.message}`;
  }
  if (!started) {
    // Without a 3-D view the page still reads and makes maps (the panel's
    // facts, towers, digest and download); only the drawing is missing.
    // The state stays 'loading' until an embedded map has been read.
    page.no_view_message = `The 3-D view needs a browser with WebGL2, and ${reason}.`;
    window.vxl_page.message = page.no_view_message;
    show_message(page.no_view_message, true);
    document.body.classList.add('no-view');
    attach_file_inputs();
    element('panel-toggle').addEventListener('click', () => document.body.classList.toggle('panel-closed'));
    const map = await embedded_map().catch(() => null);
    if (map) open_map(map.name, map.bytes);
    else window.vxl_page.state = 'error';
    start_app();
    return;
  }
  window.vxl_page.read_pixels = read_pixels;
  window.vxl_page.map = () => page.map;
  window.vxl_page.layout = layout;
  window.vxl_page.camera = () => ({ mode: page.mode, ...(page.mode === 'walk' ? { walk: { ...page.walk }, eye: walk_eye() }
    : { orbit: { ...page.orbit, target: page.orbit.target.slice() } }) });
  make_labels();
  attach_controls(canvas);
  attach_file_inputs();
  element('reset').addEventListener('click', reset_camera);
  element('view-top').addEventListener('click', () => set_camera('top'));
  element('view-side').addEventListener('click', () => set_camera('side'));
  element('tint').addEventListener('change', () => { page.tint = element('tint').checked; request_frame(); });
  element('walk').addEventListener('click', () => set_mode(page.mode === 'walk' ? 'orbit' : 'walk'));
  element('panel-toggle').addEventListener('click', () => document.body.classList.toggle('panel-closed'));
  let map = null;
  try {
    map = await embedded_map();
  } catch (error) {
    window.vxl_page.state = 'error';
    window.vxl_page.message = `embedded map: ${error.message}`;
    show_message(window.vxl_page.message, true);
    return;
  }
  if (!map) {
    window.vxl_page.state = 'empty';
    document.body.classList.add('empty');
    show_message('', false);
    draw_frame();
  } else if (open_map(map.name, map.bytes)) {
    mark_first_frame();
  }
  start_app();
}

start_page();
