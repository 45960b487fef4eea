// The state document's compact form (GET /api/state?form=compact) read back
// into the full form the screens use: bookings and sailings come as rows
// under their column names, each route day's sailings once.
import type { Booking, Sailing, StateDocument } from "./types";

export const COMPACT_STATE_PATH = "/api/state?form=compact";

// What every sailing of a route day shares, written once at the day.
const DAY_FIELDS = ["travel_date", "origin", "destination", "fetched_at", "source"] as const;

interface CompactDay {
  travel_date: string;
  origin: string;
  destination: string;
  fetched_at: string;
  source: string;
  query_checked_at: string;
  rows: unknown[][];
}

export interface CompactBookings {
  columns: string[];
  sailing_columns: string[];
  route_days: CompactDay[];
  rows: unknown[][];
}

function record(columns: string[], row: unknown[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  columns.forEach((name, i) => { out[name] = row[i]; });
  return out;
}

export function expandBookings(compact: CompactBookings): Booking[] {
  const days = compact.route_days.map((day) => ({
    checked: day.query_checked_at,
    sailings: day.rows.map((row) => {
      const sailing = record(compact.sailing_columns, row);
      for (const name of DAY_FIELDS) sailing[name] = day[name];
      // A row fetched apart from its day ends with its own values.
      if (row.length > compact.sailing_columns.length) Object.assign(sailing, row[row.length - 1]);
      return sailing as Sailing;
    }),
  }));
  return compact.rows.map((row) => {
    const booking = record(compact.columns, row);
    const index = booking.route_day;
    delete booking.route_day;
    // Null codes: the booking's day was unreadable, and the full form has none.
    if (booking.origin_code === null) {
      delete booking.origin_code;
      delete booking.destination_code;
    }
    const day = typeof index === "number" ? days[index] : undefined;
    // Each booking its own list, as in the full form, so changing one leaves the others.
    booking.sailings = day ? [...day.sailings] : [];
    booking.query_checked_at = day ? day.checked : "";
    return booking as Booking;
  });
}

export function expandState(doc: StateDocument | (Omit<StateDocument, "bookings"> & { bookings: CompactBookings })): StateDocument {
  if (Array.isArray(doc.bookings)) return doc as StateDocument;
  return { ...doc, bookings: expandBookings(doc.bookings as CompactBookings) } as StateDocument;
}
