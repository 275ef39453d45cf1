// Prints the digest that pins whole maps (tests/consumer/map_digest.h:
// 64-bit FNV-1a over the file's bytes) of each file named, as 0x and sixteen
// hexadecimal digits, one line per file. Used by the CI steps that check
// programs built for another system against the pinned maps.
//
//   node tests/map_digest.js MAP...
'use strict';
const fs = require('fs');

// The 64-bit product is taken in four 16-bit limbs: the prime is
// 2^40 + 0x1b3, so h * prime = (h << 40) + h * 0x1b3, modulo 2^64.
function map_digest(bytes) {
  let h = [0x2325, 0x8422, 0x9ce4, 0xcbf2];  // 0xcbf29ce484222325, low limb first
  for (const byte of bytes) {
    h[0] ^= byte;
    const p = [h[0] * 0x1b3, h[1] * 0x1b3, h[2] * 0x1b3, h[3] * 0x1b3];
    // (h << 40): limb 0 moves to bits 40..55 (limb 2, shifted 8), and so on.
    p[2] += (h[0] << 8) & 0xffff;
    p[3] += (h[0] >>> 8) + ((h[1] << 8) & 0xffff);
    let carry = 0;
    for (let i = 0; i < 4; i++) {
      const v = p[i] + carry;
      h[i] = v & 0xffff;
      carry = Math.floor(v / 0x10000);
    }
  }
  return '0x' + h.slice().reverse().map(l => l.toString(16).padStart(4, '0')).join('');
}

for (const file of process.argv.slice(2))
  console.log(map_digest(fs.readFileSync(file)));
