// Times the 3-D page in headless Chromium with SwiftShader (software
// WebGL2): for each of RUNS fresh tabs, the page's first finished frame
// (vxl_page.first_frame_ms: from navigation start, through inflating,
// decoding, meshing and uploading the map, to a drawn frame read back), and
// then the time of one more frame at the same size (drawn and read back, ten
// times, the median). Prints one line per run and the medians; fails when
// the page does not draw its map.
//
//   node bench/page_frame.js PAGE.html [RUNS] [WIDTH] [HEIGHT]
'use strict';

const path = require('node:path');
const { launch_chromium } = require(path.join(__dirname, '..', 'tests', 'chromium_driver.js'));

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

(async () => {
  const [page, runs = '5', width = '1280', height = '720'] = process.argv.slice(2);
  const browser = await launch_chromium({ width: +width, height: +height });
  const first = [], frame = [];
  try {
    for (let i = 0; i < +runs; ++i) {
      const tab = await browser.open('file://' + path.resolve(page));
      await tab.wait_for("window.vxl_page && window.vxl_page.state !== 'loading'", 60000);
      const state = await tab.evaluate('[vxl_page.state, vxl_page.message]');
      if (state[0] !== 'ready') throw new Error(`${page} did not draw: ${state.join(': ')}`);
      const ms = await tab.evaluate('vxl_page.first_frame_ms');
      const redraw = await tab.evaluate(`(() => {
        const times = [];
        for (let k = 0; k < 10; ++k) {
          const start = performance.now();
          vxl_page.read_pixels([[0, 0]]);
          times.push(performance.now() - start);
        }
        return times.sort((a, b) => a - b)[5];
      })()`);
      const faces = await tab.evaluate('vxl_page.faces');
      first.push(ms);
      frame.push(redraw);
      console.log(`run ${i + 1}: first frame ${ms} ms, next frame ${redraw.toFixed(0)} ms, ${faces} faces, ${2 * faces} triangles`);
      await tab.send('Page.close').catch(() => {});
    }
  } finally {
    await browser.close();
  }
  console.log(`median: first frame ${median(first)} ms, next frame ${median(frame).toFixed(0)} ms at ${width} x ${height}`);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
