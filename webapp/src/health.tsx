import { api } from "./api";
import { ErrorBanner } from "./app";
import type { AppContext, ErrorPlace } from "./app";
import { healthView } from "./format";
import type { HealthButton } from "./format";
import type { Task } from "./types";

// The tasks page's install action with the chosen interval; the page keeps the answer's list.
export async function installTask(ctx: AppContext): Promise<Task[]> {
  const r = await api.post<{ tasks: Task[] }>("/api/tasks/install", { interval_minutes: ctx.chosenInterval });
  await ctx.reload();
  ctx.status(`Die Prüfaufgabe (${ctx.words.task}) wurde angelegt oder überschrieben; alte Dubletten wurden entfernt.`);
  return r.tasks;
}

// Whether the watch can see: a quiet line when it does, a banner with the reason and its remedy when not.
export function WatchHealthView({ ctx, place, onInstall }: { ctx: AppContext; place: ErrorPlace; onInstall?: () => Promise<void> }) {
  const view = healthView(ctx.state.watch_health);
  if (!view) return null;
  if (view.tone === "sees") {
    return (
      <p class="health-line" id="watch-health" data-verdict={view.verdict}>
        <span class="health-mark" aria-hidden="true">✓</span>{view.sentence}
      </p>
    );
  }

  const fix = async (button: HealthButton) => {
    if (button.fix === "enter_password") ctx.navigate("einstellungen", "password");
    else if (button.fix === "setup_mail") ctx.navigate("einstellungen", "mail");
    else if (button.fix === "setup_channels") ctx.navigate("einstellungen", "channels");
    else if (onInstall) await onInstall();
    else {
      try {
        await installTask(ctx);
      } catch (e) {
        ctx.showError(e, place);
      }
    }
  };
  const buttonFor = (button: HealthButton | null, primary: boolean) => button && (
    <button type="button" class={primary ? "primary" : undefined} data-fix={button.fix} onClick={() => fix(button)}>
      {button.label}
    </button>
  );

  return (
    <section class={`health-banner health-${view.tone}`} id="watch-health" data-verdict={view.verdict}
      role={view.tone === "blind" ? "alert" : undefined} aria-labelledby="watch-health-sentence">
      <div class="health-head">
        <p id="watch-health-sentence" class="health-sentence">{view.sentence}</p>
        {/* Only a blind watch's remedy is the page's main action. */}
        {buttonFor(view.button, view.tone === "blind")}
      </div>
      {view.more.length > 0 && (
        <ul class="health-more" aria-label="Weitere Gründe">
          {view.more.map((line, i) => (
            <li key={i}><span>{line.text}</span>{buttonFor(line.button, false)}</li>
          ))}
        </ul>
      )}
      <ErrorBanner ctx={ctx} place={place} />
    </section>
  );
}
