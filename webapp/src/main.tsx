import { render } from "preact";
import { api } from "./api";
import { App } from "./app";
import "./styles.css";

// A fault of the page itself goes to the server's log, so an error report carries it.
function report(message: string): void {
  api.post("/api/errors/log", { message: message.slice(0, 4000) }).catch(() => undefined);
}
addEventListener("error", (e) => report(`Fehler in der Browser-Oberfläche: ${e.message}`));
addEventListener("unhandledrejection", (e) =>
  report(`Fehler in der Browser-Oberfläche: ${e.reason instanceof Error ? e.reason.message : String(e.reason)}`));

render(<App />, document.getElementById("app") as HTMLElement);

if ("serviceWorker" in navigator && location.protocol === "http:") {
  addEventListener("load", () => {
    navigator.serviceWorker.register("/service-worker.js", { scope: "/" }).catch(() => undefined);
  });
}
