import { afterEach, describe, expect, it, vi } from "vitest";
import { api, ApiError, setToken } from "../src/api";

type Call = { url: string; init: RequestInit };

function answer(status: number, body: unknown): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
  });
  return calls;
}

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
    [403, { error: "Das lokale Sicherheitstoken fehlt oder ist ungültig." }, "Das lokale Sicherheitstoken fehlt oder ist ungültig."],
    [400, ["kein Objekt"], "Der lokale Dienst antwortete mit HTTP 400."],
  ])("a %d answer fails with the server's German text", async (status, body, message) => {
    answer(status, body);
    const failure = await api.post("/api/settings").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).message).toBe(message);
    expect((failure as ApiError).status).toBe(status);
  });
});
