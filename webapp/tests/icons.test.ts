import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { png, svg } from "../scripts/make-icons.mjs";

// Reads back the RGB pixel at (x, y) of our unfiltered, non-interlaced PNG.
function pixel(image: Buffer, x: number, y: number): string {
  const width = image.readUInt32BE(16);
  const idat = image.indexOf("IDAT");
  const length = image.readUInt32BE(idat - 4);
  const rows = inflateSync(image.subarray(idat + 4, idat + 4 + length));
  const at = y * (width * 3 + 1) + 1 + x * 3;
  return "#" + [...rows.subarray(at, at + 3)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

describe("app icons", () => {
  it.each([192, 512])("the %d px PNG scales the 32 px icon cell by cell", (size) => {
    const image = png(size);
    expect(image.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect([image.readUInt32BE(16), image.readUInt32BE(20)]).toEqual([size, size]);
    const cell = size / 32;
    const at = (gx: number, gy: number) => pixel(image, Math.floor((gx + 0.5) * cell), Math.floor((gy + 0.5) * cell));
    expect(at(0, 0)).toBe("#eaf7fb"); // sky
    expect(at(0, 31)).toBe("#2c9eb5"); // water
    expect(at(10, 10)).toBe("#17445d"); // mast drawn last, over the superstructure
    expect(at(20, 10)).toBe("#f2b632"); // upper deck
    expect(at(4, 22)).toBe("#17445d"); // hull
    expect(at(20, 18)).toBe("#ffffff"); // superstructure
  });

  it("the SVG carries the same six rectangles", () => {
    expect(svg().match(/<rect /g)).toHaveLength(6);
    expect(svg()).toContain('<rect x="10" y="4" width="2" height="17" fill="#17445d"/>');
  });
});
