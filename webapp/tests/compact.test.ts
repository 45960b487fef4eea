import { describe, expect, it } from "vitest";
import { expandBookings, expandState } from "../src/compact";
import type { StateDocument } from "../src/types";

const day = { travel_date: "2027-01-01", origin: "DEDAG", destination: "DEWYK", fetched_at: "2026-12-31T10:00:00+01:00", source: "https://a.example/buchen" };
const sailing = (id: number, time: string, own: Record<string, string> = {}) =>
  ({ id, ...day, departure_time: time, status_code: "DEP30", ...own });

describe("compact state", () => {
  const compact = {
    columns: ["id", "departure_date", "departure_time", "origin_code", "destination_code", "route_day"],
    sailing_columns: ["id", "departure_time", "status_code"],
    route_days: [{
      ...day, query_checked_at: "2026-12-31T11:00:00+01:00",
      rows: [[1, "06:00", "DEP30"], [2, "08:00", "DEP30", { fetched_at: "2026-12-31T11:00:00+01:00" }]],
    }],
    rows: [
      [10, "2027-01-01", "06:00", "DEDAG", "DEWYK", 0],
      [11, "2027-01-01", "08:00", "DEDAG", "DEWYK", 0],
      [12, "2027-01-02", "09:00", "DEDAG", "DEWYK", null],
      [13, "kaputt", "09:00", null, null, null],
    ],
  };
  const sailings = [sailing(1, "06:00"), sailing(2, "08:00", { fetched_at: "2026-12-31T11:00:00+01:00" })];
  const full = [
    { id: 10, departure_date: "2027-01-01", departure_time: "06:00", origin_code: "DEDAG", destination_code: "DEWYK", sailings, query_checked_at: "2026-12-31T11:00:00+01:00" },
    { id: 11, departure_date: "2027-01-01", departure_time: "08:00", origin_code: "DEDAG", destination_code: "DEWYK", sailings, query_checked_at: "2026-12-31T11:00:00+01:00" },
    { id: 12, departure_date: "2027-01-02", departure_time: "09:00", origin_code: "DEDAG", destination_code: "DEWYK", sailings: [], query_checked_at: "" },
    { id: 13, departure_date: "kaputt", departure_time: "09:00", sailings: [], query_checked_at: "" },
  ];

  it("reads every booking back in its full form, each with its route day's sailings", () => {
    const bookings = expandBookings(compact);
    expect(bookings).toEqual(full);
    expect(Object.keys(bookings[3])).toEqual(Object.keys(full[3]));
    bookings[0].sailings.pop();
    expect(bookings[1].sailings).toEqual(sailings);
  });

  it("leaves a full document as it is and keeps the other keys", () => {
    const doc = { csrf_token: "t", bookings: compact } as unknown as StateDocument;
    expect(expandState(doc)).toEqual({ csrf_token: "t", bookings: full });
    const plain = { csrf_token: "t", bookings: full } as unknown as StateDocument;
    expect(expandState(plain)).toBe(plain);
  });
});
