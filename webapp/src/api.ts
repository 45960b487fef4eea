// The one way to the loopback API: keeps the per-start token and sends it,
// with the JSON content type, on every POST and DELETE.
export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
    // The settings field a refusal is about, when the server names one.
    readonly field = "",
    // The server was started anew and the page's token stays refused.
    readonly restarted = false,
  ) {
    super(message);
  }
}

export const UNREACHABLE =
  "Der lokale Kojenwacht-Dienst ist nicht erreichbar. Bitte prüfen Sie, ob Kojenwacht läuft, und versuchen Sie es dann erneut.";
export const RESTARTED = "Kojenwacht wurde neu gestartet – bitte Seite neu laden";

let token = "";

export function setToken(value: string): void {
  token = value;
}

// Whoever wants to hear about a state document fetched only to renew the token.
let onFreshState: ((doc: unknown) => void) | null = null;
export function setFreshStateListener(listener: ((doc: unknown) => void) | null): void {
  onFreshState = listener;
}

interface Answer {
  response: Response;
  payload: unknown;
}

async function send(method: string, path: string, body: unknown, first: boolean): Promise<Answer> {
  // The first read of the state takes over the page's preload, which needs the default cache mode.
  const init: RequestInit = { method, headers: {}, credentials: "same-origin", mode: "cors" };
  if (!first) init.cache = "no-store";
  if (method === "POST" || method === "DELETE") {
    init.headers = { "Content-Type": "application/json", "X-Faehre-Token": token };
    init.body = JSON.stringify(body ?? {});
  }
  let response: Response;
  try {
    response = await fetch(path, init);
  } catch {
    throw new ApiError(UNREACHABLE, 0);
  }
  let payload: unknown = null;
  try {
    payload = await response.json();
  } catch {
    payload = null;
  }
  return { response, payload };
}

function failure({ response, payload }: Answer): ApiError {
  const p = payload && typeof payload === "object" ? (payload as { error?: unknown; field?: unknown }) : {};
  const message = typeof p.error === "string" && p.error
    ? p.error
    : `Der lokale Kojenwacht-Dienst hat die Anfrage abgelehnt (HTTP ${response.status}). Bitte versuchen Sie es erneut.`;
  return new ApiError(message, response.status, typeof p.field === "string" ? p.field : "");
}

// A 403 after a restart of the server: the page still holds the old start's
// token. One fresh state document brings the new one; a changed token means
// the request is repeated once, an unchanged one that the refusal was meant.
async function renewToken(): Promise<boolean> {
  const before = token;
  let answer: Answer;
  try {
    answer = await send("GET", "/api/state", undefined, false);
  } catch {
    throw new ApiError(RESTARTED, 403, "", true);
  }
  const doc = answer.payload as { csrf_token?: unknown } | null;
  if (!answer.response.ok || typeof doc?.csrf_token !== "string") throw new ApiError(RESTARTED, 403, "", true);
  if (doc.csrf_token === before) return false;
  token = doc.csrf_token;
  onFreshState?.(doc);
  return true;
}

async function call<T>(method: string, path: string, body?: unknown, first = false): Promise<T> {
  let answer = await send(method, path, body, first);
  if (answer.response.status === 403 && method !== "GET") {
    const refused = failure(answer).message;
    if (await renewToken()) {
      answer = await send(method, path, body, first);
      // The same refusal with the new token: the page cannot go on without a reload.
      if (answer.response.status === 403 && failure(answer).message === refused) {
        throw new ApiError(RESTARTED, 403, "", true);
      }
    }
  }
  if (!answer.response.ok) throw failure(answer);
  return answer.payload as T;
}

export const api = {
  get: <T>(path: string) => call<T>("GET", path),
  first: <T>(path: string) => call<T>("GET", path, undefined, true),
  post: <T>(path: string, body?: unknown) => call<T>("POST", path, body),
  del: <T>(path: string) => call<T>("DELETE", path),
};
