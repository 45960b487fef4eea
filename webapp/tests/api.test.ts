import { afterEach, describe, expect, it, vi } from "vitest";
import { api, ApiError, RESTARTED, setToken } from "../src/api";

type Call = { url: string; init: RequestInit };

function answer(status: number, body: unknown): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
  });
  return calls;
}

type Reply = { status: number; body: unknown } | "offline";

// Answers by method and path, in turn: a list is used up from the front, its last entry then repeats.
function route(replies: Record<string, Reply[]>): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    const list = replies[`${init.method} ${url}`];
    if (!list) throw new Error(`unerwartet: ${init.method} ${url}`);
    const reply = list.length > 1 ? list.shift()! : list[0];
    if (reply === "offline") throw new TypeError("Failed to fetch");
    return new Response(JSON.stringify(reply.body), { status: reply.status, headers: { "Content-Type": "application/json" } });
  });
  return calls;
}

const tokenOf = (c: Call) => (c.init.headers as Record<string, string>)["X-Faehre-Token"];
const STALE = { status: 403, body: { error: "Das lokale Sicherheitstoken fehlt oder ist ungültig." } };

afterEach(() => vi.unstubAllGlobals());

describe("api", () => {
  it.each([
    ["POST", () => api.post("/api/watches", { sailing: {} }), '{"sailing":{}}'],
    ["DELETE", () => api.del("/api/watches/3"), "{}"],
  ])("%s sends the token and the JSON content type", async (method, send, body) => {
    setToken("tok-123");
    const calls = answer(200, { ok: true });
    await send();
    expect(calls[0].init.method).toBe(method);
    expect(calls[0].init.headers).toEqual({ "Content-Type": "application/json", "X-Faehre-Token": "tok-123" });
    expect(calls[0].init.body).toBe(body);
  });

  it("GET sends neither token nor body", async () => {
    setToken("tok-123");
    const calls = answer(200, {});
    await api.get("/api/state");
    expect(calls[0].init.headers).toEqual({});
    expect(calls[0].init.body).toBeUndefined();
  });

  it.each([
    [400, { error: "Die Zahl ist zu groß.", field: "booking_history_days" }, "Die Zahl ist zu groß.", "booking_history_days"],
    [400, ["kein Objekt"], "Der lokale Kojenwacht-Dienst hat die Anfrage abgelehnt (HTTP 400). Bitte versuchen Sie es erneut.", ""],
    [404, { error: "Aufgabe nicht gefunden." }, "Aufgabe nicht gefunden.", ""],
  ])("a %d answer fails with the server's German text and field", async (status, body, message, field) => {
    answer(status, body);
    const failure = await api.post("/api/settings").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).message).toBe(message);
    expect((failure as ApiError).status).toBe(status);
    expect((failure as ApiError).field).toBe(field);
  });

  it("after a restart fetches the new token once and repeats the request with it", async () => {
    setToken("old");
    const calls = route({
      "POST /api/watches": [STALE, { status: 200, body: { result: { action: "added" } } }],
      "GET /api/state": [{ status: 200, body: { csrf_token: "new" } }],
    });
    expect(await api.post("/api/watches", { intent: "wish" })).toEqual({ result: { action: "added" } });
    expect(calls.map((c) => `${c.init.method} ${c.url}`)).toEqual(["POST /api/watches", "GET /api/state", "POST /api/watches"]);
    expect([tokenOf(calls[0]), tokenOf(calls[2])]).toEqual(["old", "new"]);
    expect(calls[2].init.body).toBe('{"intent":"wish"}');
  });

  it.each([
    ["the repeat is refused the same way", { "POST /api/watches": [STALE], "GET /api/state": [{ status: 200, body: { csrf_token: "new" } }] }, 3],
    ["the state cannot be read", { "POST /api/watches": [STALE], "GET /api/state": ["offline"] }, 2],
    ["the state has no token", { "POST /api/watches": [STALE], "GET /api/state": [{ status: 500, body: {} }] }, 2],
  ] as [string, Record<string, Reply[]>, number][])("asks for a reload when %s", async (_, replies, count) => {
    setToken("old");
    const calls = route(replies);
    const failure = await api.post("/api/watches").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).restarted).toBe(true);
    expect((failure as ApiError).message).toBe(RESTARTED);
    expect(calls).toHaveLength(count);
  });

  it("keeps a refusal that the current token does not cure, without repeating the request", async () => {
    setToken("same");
    const paused = { status: 403, body: { error: "Online-Abfragen sind vorübergehend angehalten." } };
    const calls = route({ "POST /api/bookings/read-online": [paused], "GET /api/state": [{ status: 200, body: { csrf_token: "same" } }] });
    const failure = await api.post("/api/bookings/read-online").catch((e: unknown) => e);
    expect((failure as ApiError).message).toBe("Online-Abfragen sind vorübergehend angehalten.");
    expect((failure as ApiError).restarted).toBe(false);
    expect(calls.map((c) => c.init.method)).toEqual(["POST", "GET"]);
  });

  it("never renews the token for a refused read", async () => {
    const calls = route({ "GET /api/tasks": [{ status: 403, body: { error: "Herkunft abgelehnt." } }] });
    await expect(api.get("/api/tasks")).rejects.toThrow("Herkunft abgelehnt.");
    expect(calls).toHaveLength(1);
  });
});
