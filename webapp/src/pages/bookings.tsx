import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api } from "../api";
import type { AppContext } from "../app";
import {
  bookingRoute, calendarMonth, cardLimitForWidth, cardWindow, connectionText, displayClock,
  displayTimestamp, displayWeekdayDate, isWishable, isWished, nextOnDay, rowTag, sourceText,
  toggleSummary, wishButton, wishedKeys, WEEKDAYS, compactStatus, isBookedSailing,
} from "../format";
import type { Booking, Sailing, ScheduleRecord } from "../types";
import { AccountSetup } from "./settings";

const DISCLAIMER = "Abfahrtszeiten und Verfügbarkeitsangaben ohne Gewähr.";

function sailingKey(s: Sailing): string {
  return `${s.travel_date}|${s.origin}|${s.destination}|${s.departure_time}`;
}

// The selected journey outlives a visit to another page.
let rememberedBookingId: number | null = null;

export function BookingsPage({ ctx }: { ctx: AppContext }) {
  const { state } = ctx;
  const bookings = state.bookings;
  const [bookingId, setBookingIdState] = useState<number | null>(rememberedBookingId);
  const setBookingId = (id: number) => {
    rememberedBookingId = id;
    setBookingIdState(id);
  };
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [pauseNote, setPauseNote] = useState("");
  const [cardLimit, setCardLimit] = useState(1);
  const stripRef = useRef<HTMLDivElement>(null);

  // The selection survives re-reads by the booking's id, else falls back to the first.
  const index = Math.max(0, bookings.findIndex((b) => b.id === bookingId));
  const booking: Booking | null = bookings[index] ?? null;
  const keys = useMemo(() => wishedKeys(state.watches), [state.watches]);
  const sailings = booking?.sailings ?? [];
  const selectedSailings = sailings.filter((s) => selected.has(sailingKey(s)));
  const wish = wishButton(selectedSailings, booking, keys);

  useEffect(() => {
    const el = stripRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => setCardLimit(cardLimitForWidth(entry.contentRect.width)));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const updateBooking = (id: number, record: ScheduleRecord) =>
    ctx.setState((s) => ({
      ...s,
      bookings: s.bookings.map((b) =>
        b.id === id ? { ...b, sailings: record.sailings, query_checked_at: record.query_checked_at } : b),
    }));

  const refreshSchedule = (target: Booking | null) => {
    if (!target) {
      ctx.status("Bitte zuerst oben eine gebuchte Fahrt auswählen.");
      return;
    }
    if (target.origin_code === "" || target.destination_code === "") {
      ctx.status("Die Häfen dieser Fahrt konnten nicht zugeordnet werden.");
      return;
    }
    ctx.runJob("Gespeicherter Fahrplan ist sichtbar; die Online-Fassung wird lesend aktualisiert ...", async () => {
      const record = await api.post<ScheduleRecord>(`/api/bookings/${target.id}/schedule`, { refresh: true });
      updateBooking(target.id, record);
      setPauseNote(record.service_paused);
      if (record.service_paused) {
        ctx.status(record.service_paused);
      } else if (record.cache_limit_used) {
        ctx.status(`${record.sailings.length} Abfahrten sofort aus dem Cache angezeigt. Der nächste Online-Abruf ist nach ${record.refresh_minutes} Minuten möglich.`);
      } else {
        ctx.status(`${record.sailings.length} Abfahrten für die ausgewählte gebuchte Fahrt angezeigt.`);
      }
    });
  };

  const select = (position: number) => {
    const target = bookings[Math.max(0, Math.min(position, bookings.length - 1))];
    if (!target) return;
    setBookingId(target.id);
    setSelected(new Set());
    setPauseNote("");
    refreshSchedule(target);
  };

  const toggleWishes = async () => {
    const rows = selectedSailings.filter((s) => isWishable(s, booking));
    if (rows.length === 0) {
      ctx.status("Bitte eine besetzte, nicht bereits gebuchte Fahrplan-Abfahrt markieren. Freie und gebuchte Abfahrten können keine Kojenwacht sein.");
      return;
    }
    let added = 0, removed = 0, skipped = 0;
    try {
      for (const sailing of rows) {
        const { result } = await api.post<{ result: { added: number; removed: number; skipped: number } }>(
          "/api/watches", { sailing, interval_minutes: ctx.chosenInterval });
        added += result.added ?? 0;
        removed += result.removed ?? 0;
        skipped += result.skipped ?? 0;
      }
    } catch (e) {
      ctx.showError(e);
      return;
    }
    await ctx.reload();
    ctx.status(toggleSummary(added, removed, skipped));
  };

  const toggleRow = (s: Sailing) => {
    const next = new Set(selected);
    const key = sailingKey(s);
    if (next.has(key)) next.delete(key); else next.add(key);
    setSelected(next);
  };

  const positions = cardWindow(index, bookings.length, cardLimit);
  const month = calendarMonth(bookings, index, state.app.today);
  const expert = state.settings.expert_mode;
  const selectedDay = booking?.departure_date?.slice(0, 10) ?? "";

  return (
    <div class="bookings">
      {!state.account_setup.complete && <AccountSetup ctx={ctx} />}
      <div class="intro">
        <p>Gebuchte Fahrt wählen; der Fahrplan steht im selben Fahrtblock.</p>
        <button type="button" id="wish-button" class="primary" disabled={!wish.enabled} onClick={toggleWishes}
          title="Markiert die ausgewählte besetzte Fahrplan-Abfahrt als Kojenwacht. Ist sie bereits markiert, entfernt derselbe Knopf die Kojenwacht wieder. Freie und bereits gebuchte Abfahrten können nicht markiert werden.">
          {wish.text}
        </button>
      </div>
      <div class="selector">
        <button type="button" class="prev" disabled={index <= 0} onClick={() => select(index - 1)}
          title="Zeigt die vorherige gebuchte Fahrt.">‹ Zurück</button>
        <div class="cards" ref={stripRef} role={bookings.length ? "list" : undefined} aria-label={bookings.length ? "Gebuchte Fahrten" : undefined}>
          {bookings.length === 0 && <p class="empty">Keine gebuchten Fahrten vorhanden</p>}
          {positions.map((p) => {
            const b = bookings[p];
            const current = p === index;
            return (
              <div role="listitem" key={b.id} class="card-item">
                <button type="button" class={current ? "card selected" : "card"} aria-pressed={current}
                  onClick={() => select(p)}
                  title="Wählt diese gebuchte Fahrt. Ihr Fahrplan erscheint im selben Fahrtblock; der Cache wird sofort gezeigt und im erlaubten Abstand lesend online aktualisiert.">
                  <span class="card-when">{current && <strong>GEBUCHT </strong>}{displayWeekdayDate(b.departure_date)} · {displayClock(b.departure_time)}</span>
                  <span class="card-route">{bookingRoute(b)}</span>
                </button>
              </div>
            );
          })}
        </div>
        <button type="button" class="next" disabled={index >= bookings.length - 1} onClick={() => select(index + 1)}
          title="Zeigt die nächste gebuchte Fahrt. So bleibt immer nur ein Fahrplan im großen Arbeitsbereich sichtbar.">Weiter ›</button>
      </div>
      <p class="count" id="booking-count">{bookings.length ? index + 1 : 0} von {bookings.length} Buchungen</p>

      <section class="journey" aria-labelledby="journey-title">
        <h2 class="section-title">Ausgewählte gebuchte Fahrt</h2>
        <div class="summary">
          <div class="summary-text">
            <p class="route" id="journey-title">{booking ? bookingRoute(booking) : "Keine gebuchte Fahrt ausgewählt"}</p>
            {booking && <p class="date">{displayWeekdayDate(booking.departure_date)}</p>}
            {booking && <p class="time">Ihre gebuchte Abfahrt ist {displayClock(booking.departure_time)} Uhr</p>}
            {booking?.query_checked_at && <p class="checked">Datenstand: {displayTimestamp(booking.query_checked_at)}</p>}
          </div>
          <figure class="calendar" aria-labelledby="calendar-title">
            <figcaption id="calendar-title">Reisekalender · {month.title}</figcaption>
            <table>
              <thead><tr>{WEEKDAYS.map((d) => <th scope="col" key={d}>{d}</th>)}</tr></thead>
              <tbody>
                {month.weeks.map((week, w) => (
                  <tr key={w}>
                    {week.map((cell, c) => {
                      if (!cell) return <td key={c} />;
                      if (cell.positions.length === 0) return <td key={c}><span class="day">{cell.day}</span></td>;
                      const label = cell.positions.length > 1 ? `${cell.day}·${cell.positions.length}` : String(cell.day);
                      const tip = `${cell.positions.length} gebuchte Fahrt(en) an diesem Tag: ${cell.positions
                        .map((p) => `${displayClock(bookings[p].departure_time)} Uhr ${bookingRoute(bookings[p])}`)
                        .join("; ")}. Klicken wählt die Fahrt; bei mehreren Fahrten wechselt jeder Klick weiter.`;
                      const active = cell.iso === selectedDay;
                      return (
                        <td key={c}>
                          <button type="button" class={active ? "day booked active" : "day booked"} title={tip}
                            aria-label={tip} aria-current={active ? "date" : undefined}
                            onClick={() => select(nextOnDay(cell.positions, index))}>{label}</button>
                        </td>
                      );
                    })}
                  </tr>
                ))}
              </tbody>
            </table>
          </figure>
        </div>
        <p class="disclaimer"
          title="Die angezeigten Abfahrtszeiten sind eine Momentaufnahme einer lesenden Browserabfrage. Datum und Uhrzeit nennen den gespeicherten Datenstand; verbindlich sind nur die aktuellen Angaben der W.D.R.">
          {DISCLAIMER}
        </p>
        {pauseNote && <p class="notice warn" role="alert" id="pause-note">{pauseNote}</p>}
        <div class="table-wrap" tabIndex={0} role="region" aria-label="Fahrplan">
          <table class="sailings" id="sailings">
            <caption class="visually-hidden">Fahrplan des gebuchten Verbindungstages</caption>
            <thead>
              <tr>
                <th scope="col"><span class="visually-hidden">Auswahl</span></th>
                <th scope="col">Abfahrt</th>
                <th scope="col">Verbindung / Kfz</th>
                {expert && <th scope="col">Fahrtnummer</th>}
                {expert && <th scope="col">Status / Kfz</th>}
                {expert && <th scope="col">Quelle / Änderung</th>}
              </tr>
            </thead>
            <tbody>
              {sailings.length === 0 && (
                <tr><td colSpan={expert ? 6 : 3} class="empty">Für diesen Verbindungstag ist noch kein Fahrplan gespeichert.</td></tr>
              )}
              {sailings.map((s) => {
                const tag = rowTag(s, booking, keys);
                const wished = isWished(s, keys);
                const wishable = isWishable(s, booking);
                const key = sailingKey(s);
                const clock = displayClock(s.departure_time);
                return (
                  <tr key={key} class={`row-${tag.toLowerCase() || "none"}${selected.has(key) ? " picked" : ""}`}
                    data-time={clock} data-wished={wished ? "1" : "0"}>
                    <td>
                      {wishable && (
                        <input type="checkbox" checked={selected.has(key)} onChange={() => toggleRow(s)}
                          aria-label={`Abfahrt ${clock} Uhr auswählen`} />
                      )}
                    </td>
                    <td>{clock}</td>
                    <td class="connection">
                      {connectionText(s, booking)}
                      {wished && <span class="wish-mark"> · KOJENWACHT</span>}
                    </td>
                    {expert && <td>{s.voyage_number ?? ""}</td>}
                    {expert && <td>{isBookedSailing(s, booking) ? "GEBUCHT" : compactStatus(s.status_code, s.status ?? "")}</td>}
                    {expert && <td>{sourceText(s)}</td>}
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
        <div class="actions">
          <button type="button" id="check-all" onClick={ctx.checkAll} disabled={ctx.busy}
            title="Prüft nur die Fahrpläne der gespeicherten gebuchten Verbindungstage. Währenddessen werden Prozent, Restzeit und erwartetes Ende eingeblendet.">
            Fahrpläne prüfen
          </button>
          <button type="button" onClick={async () => {
            const doc = await ctx.reload();
            if (doc) ctx.status(`${doc.bookings.length} gebuchte einzelne Fahrten sichtbar; ein Fahrplan ist eindeutig ausgewählt.`);
          }}
            title="Liest Buchungen, Kojenwachten und Aufgaben erneut aus der lokalen Datenbank. Online wird nichts gebucht oder verändert.">
            Ansicht aktualisieren
          </button>
          <button type="button" id="refresh-selected" onClick={() => refreshSchedule(booking)} disabled={ctx.busy}
            title="Aktualisiert nur den Fahrplan der oben ausgewählten Buchung. Online wird höchstens alle 10 Minuten gelesen; dazwischen erscheint sofort der gespeicherte Fahrplan.">
            Ausgewählte Fahrt aktualisieren
          </button>
        </div>
      </section>
    </div>
  );
}
