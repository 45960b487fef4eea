// Draws the app icons from the same six rectangles as the desktop window icon
// (a 32 × 32 grid): an SVG and two scaled PNGs, written into public/.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { fileURLToPath } from "node:url";

export const RECTS = [
  { left: 0, top: 0, right: 32, bottom: 32, colour: "#eaf7fb" }, // sky
  { left: 0, top: 23, right: 32, bottom: 32, colour: "#2c9eb5" }, // water
  { left: 5, top: 13, right: 25, bottom: 23, colour: "#ffffff" }, // superstructure
  { left: 3, top: 21, right: 28, bottom: 25, colour: "#17445d" }, // hull
  { left: 12, top: 8, right: 24, bottom: 13, colour: "#f2b632" }, // upper deck
  { left: 10, top: 4, right: 12, bottom: 21, colour: "#17445d" }, // mast
];

export function svg() {
  const rects = RECTS.map((r) =>
    `  <rect x="${r.left}" y="${r.top}" width="${r.right - r.left}" height="${r.bottom - r.top}" fill="${r.colour}"/>`);
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32" width="32" height="32" shape-rendering="crispEdges">\n` +
    `  <title>Kojenwacht</title>\n${rects.join("\n")}\n</svg>\n`;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// RGB, 8 bit, no interlace; each 32-grid cell becomes a size/32 square.
export function png(size) {
  const scale = size / 32;
  const grid = Array.from({ length: 32 }, () => new Array(32).fill("#000000"));
  for (const r of RECTS) {
    for (let y = r.top; y < r.bottom; y++) for (let x = r.left; x < r.right; x++) grid[y][x] = r.colour;
  }
  const rows = Buffer.alloc(size * (size * 3 + 1));
  for (let y = 0; y < size; y++) {
    const offset = y * (size * 3 + 1);
    rows[offset] = 0; // filter: none
    for (let x = 0; x < size; x++) {
      const hex = grid[Math.floor(y / scale)][Math.floor(x / scale)];
      rows[offset + 1 + x * 3] = parseInt(hex.slice(1, 3), 16);
      rows[offset + 2 + x * 3] = parseInt(hex.slice(3, 5), 16);
      rows[offset + 3 + x * 3] = parseInt(hex.slice(5, 7), 16);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // colour type: truecolour
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = new URL("../public/", import.meta.url);
  writeFileSync(new URL("logo-tidora.svg", out), svg());
  writeFileSync(new URL("kojenwacht-192.png", out), png(192));
  writeFileSync(new URL("kojenwacht-512.png", out), png(512));
}
