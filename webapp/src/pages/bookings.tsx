import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api } from "../api";
import { ErrorBanner } from "../app";
import type { AppContext } from "../app";
import {
  addToggle, bookingRoute, bookingsVisible, calendarMonth, cardLimitForWidth, cardWindow, connectionText, displayClock,
  displayTimestamp, displayWeekdayDate, isWishable, isWished, nextOnDay, NO_TOGGLES, plural, rowTag, sourceText,
  toggleSummary, wishButton, wishedKeys, WEEKDAYS, compactStatus, isBookedSailing,
} from "../format";
import type { Booking, Sailing, WatchAnswer } from "../types";
import { AccountSetup } from "./settings";
import { WatchHealthView } from "../health";

const DISCLAIMER = "Abfahrtszeiten und Verfügbarkeitsangaben ohne Gewähr.";

function sailingKey(s: Sailing): string {
  return `${s.travel_date}|${s.origin}|${s.destination}|${s.departure_time}`;
}

export function BookingsPage({ ctx }: { ctx: AppContext }) {
  const { state } = ctx;
  const bookings = state.bookings;
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [wishing, setWishing] = useState(false);
  const wishingRef = useRef(false);
  const [cardLimit, setCardLimit] = useState(1);
  const stripRef = useRef<HTMLDivElement>(null);

  // The selection survives re-reads by the booking's id, else falls back to the first.
  const index = Math.max(0, bookings.findIndex((b) => b.id === ctx.bookingId));
  const booking: Booking | null = bookings[index] ?? null;
  const keys = useMemo(() => wishedKeys(state.watches), [state.watches]);
  const sailings = booking?.sailings ?? [];
  const selectedSailings = sailings.filter((s) => selected.has(sailingKey(s)));
  const wish = wishButton(selectedSailings, booking, keys);
  const ticked = selectedSailings.length;

  useEffect(() => {
    const el = stripRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => setCardLimit(cardLimitForWidth(entry.contentRect.width)));
    observer.observe(el);
    return () => observer.disconnect();
  }, [bookings.length > 0]);

  const select = (position: number) => {
    const target = bookings[Math.max(0, Math.min(position, bookings.length - 1))];
    if (!target) return;
    ctx.setBookingId(target.id);
    setSelected(new Set());
    ctx.refreshSchedule(target);
  };

  const toggleWishes = async () => {
    // A second click while the first request runs changes nothing.
    if (wishingRef.current) return;
    const rows = selectedSailings.filter((s) => isWishable(s, booking));
    if (rows.length === 0) {
      ctx.status("Bitte eine ausgebuchte, nicht bereits gebuchte Fahrplan-Abfahrt markieren. Freie und gebuchte Abfahrten können keine Kojenwacht sein.");
      return;
    }
    const intent = wish.intent;
    wishingRef.current = true;
    setWishing(true);
    let counts = NO_TOGGLES;
    let message = "";
    try {
      for (const sailing of rows) {
        const answer = await api.post<WatchAnswer>("/api/watches", { sailing, intent, interval_minutes: ctx.chosenInterval });
        counts = addToggle(counts, answer.result);
        if (answer.message) message = answer.message;
      }
      await ctx.reload();
      // A single request that found everything as wished already says so in its own words.
      ctx.status(rows.length === 1 && counts.unchanged === 1 && message ? message : toggleSummary(counts));
    } catch (e) {
      ctx.showError(e, "bookings:wish");
      await ctx.reload();
    } finally {
      wishingRef.current = false;
      setWishing(false);
    }
  };

  const toggleRow = (s: Sailing) => {
    const next = new Set(selected);
    const key = sailingKey(s);
    if (next.has(key)) next.delete(key); else next.add(key);
    setSelected(next);
  };

  const actions = (
    <div class="actions">
      <button type="button" id="check-all" onClick={ctx.checkAll} disabled={ctx.busy || bookings.length === 0}
        title="Prüft nur die Fahrpläne der gespeicherten gebuchten Verbindungstage. Währenddessen werden Prozent, Restzeit und erwartetes Ende eingeblendet.">
        Fahrpläne prüfen
      </button>
      <button type="button" onClick={async () => {
        const doc = await ctx.reload();
        if (doc) ctx.status(bookingsVisible(doc.bookings.length));
      }}
        title="Liest Buchungen, Kojenwachten und Aufgaben erneut aus der lokalen Datenbank. Online wird nichts gebucht oder verändert.">
        Ansicht aktualisieren
      </button>
      <button type="button" id="refresh-selected" onClick={() => ctx.refreshSchedule(booking)} disabled={ctx.busy || ctx.loadingSchedule || !booking}
        title="Aktualisiert nur den Fahrplan der oben ausgewählten Buchung. Online wird höchstens alle 10 Minuten gelesen; dazwischen erscheint sofort der gespeicherte Fahrplan.">
        Ausgewählte Fahrt aktualisieren
      </button>
    </div>
  );

  if (bookings.length === 0) {
    return (
      <div class="bookings">
        {/* On a first start the account comes first; the health tells what follows. */}
        {!state.account_setup.complete && <AccountSetup ctx={ctx} />}
        <WatchHealthView ctx={ctx} place="bookings:health" />
        <section class="box no-bookings" aria-labelledby="no-bookings-title">
          <h2 id="no-bookings-title" class="section-title">Noch keine gebuchten Fahrten</h2>
          <p>
            Kojenwacht kennt noch keine Ihrer Buchungen. Wählen Sie oben „Online-Buchungen lesen“: Kojenwacht liest dann
            die Buchungsliste Ihres meineFähre-Kontos und zeigt hier jede gebuchte Fahrt mit ihrem Fahrplan.
          </p>
          <div class="button-row">
            <button type="button" class="primary" id="read-online-hint" onClick={ctx.readOnline} disabled={ctx.busy}>
              Jetzt Online-Buchungen lesen
            </button>
          </div>
          {actions}
          <ErrorBanner ctx={ctx} place="bookings:actions" />
        </section>
      </div>
    );
  }

  const positions = cardWindow(index, bookings.length, cardLimit);
  const month = calendarMonth(bookings, index, state.app.today);
  const expert = state.settings.expert_mode;
  const selectedDay = booking?.departure_date?.slice(0, 10) ?? "";

  return (
    <div class="bookings">
      {/* On a first start the account comes first; the health tells what follows. */}
      {!state.account_setup.complete && <AccountSetup ctx={ctx} />}
      <WatchHealthView ctx={ctx} place="bookings:health" />
      <div class="intro">
        <p>Gebuchte Fahrt wählen; der Fahrplan steht im selben Fahrtblock. Eine ausgebuchte Abfahrt ankreuzen, um sie als Kojenwacht zu beobachten.</p>
      </div>
      <div class="selector">
        <button type="button" class="prev" disabled={index <= 0} onClick={() => select(index - 1)}
          title="Zeigt die vorherige gebuchte Fahrt.">‹ Zurück</button>
        <div class="cards" ref={stripRef} role="list" aria-label="Gebuchte Fahrten">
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
      <p class="count" id="booking-count">{index + 1} von {plural(bookings.length, "Buchung", "Buchungen")}</p>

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
                      const tip = `${plural(cell.positions.length, "gebuchte Fahrt", "gebuchte Fahrten")} an diesem Tag: ${cell.positions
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
        {ctx.pauseNote && <p class="notice warn" role="alert" id="pause-note">{ctx.pauseNote}</p>}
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
                          aria-label={`Abfahrt ${clock} Uhr auswählen`} aria-controls="wish-button" />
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
        <div class={ticked ? "wish-bar active" : "wish-bar"} role="group" aria-label="Kojenwacht" id="wish-bar">
          <span class="wish-hint" id="wish-hint" aria-live="polite">
            {ticked
              ? `${plural(ticked, "Abfahrt", "Abfahrten")} angekreuzt`
              : "Ausgebuchte Abfahrt ankreuzen, um sie als Kojenwacht zu markieren."}
          </span>
          <div class="wish-buttons">
            <button type="button" id="wish-button" class="primary" disabled={!wish.enabled || wishing}
              aria-busy={wishing ? "true" : undefined} aria-describedby="wish-hint" onClick={toggleWishes}
              title="Markiert die ausgewählte ausgebuchte Fahrplan-Abfahrt als Kojenwacht. Ist sie bereits markiert, entfernt derselbe Knopf die Kojenwacht wieder. Freie und bereits gebuchte Abfahrten können nicht markiert werden.">
              {wishing && <span class="spinner" aria-hidden="true" />}{wish.text}
            </button>
            {ticked > 0 && (
              <button type="button" class="unpick" aria-label="Auswahl aufheben" title="Hebt die Auswahl der angekreuzten Abfahrten auf."
                onClick={() => setSelected(new Set())}>
                <span class="long">Auswahl aufheben</span><span class="short" aria-hidden="true">✕</span>
              </button>
            )}
          </div>
        </div>
        <ErrorBanner ctx={ctx} place="bookings:wish" />
        {actions}
        <ErrorBanner ctx={ctx} place="bookings:actions" />
      </section>
    </div>
  );
}
