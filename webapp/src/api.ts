// The one way to the loopback API: keeps the per-start token and sends it,
// with the JSON content type, on every POST and DELETE.
export class ApiError extends Error {
  constructor(message: string, readonly status: number) {
    super(message);
  }
}

let token = "";

export function setToken(value: string): void {
  token = value;
}

async function call<T>(method: string, path: string, body?: unknown, first = false): Promise<T> {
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
    throw new ApiError("Der lokale Kojenwacht-Dienst ist nicht erreichbar.", 0);
  }
  let payload: unknown = null;
  try {
    payload = await response.json();
  } catch {
    payload = null;
  }
  if (!response.ok) {
    const message =
      payload && typeof payload === "object" && typeof (payload as { error?: unknown }).error === "string"
        ? (payload as { error: string }).error
        : `Der lokale Dienst antwortete mit HTTP ${response.status}.`;
    throw new ApiError(message, response.status);
  }
  return payload as T;
}

export const api = {
  get: <T>(path: string) => call<T>("GET", path),
  first: <T>(path: string) => call<T>("GET", path, undefined, true),
  post: <T>(path: string, body?: unknown) => call<T>("POST", path, body),
  del: <T>(path: string) => call<T>("DELETE", path),
};
