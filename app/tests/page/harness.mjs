// Runs the built page in Debian's Chromium, served by a small local server with the program's
// content security policy, with a fake command bridge in place of the shell's and a fake clock.
//
// ORVANTA_PAGE_DIR: the built page (the build tree's app/ui); ORVANTA_PAGE_OUT: where screenshots
// go. ctest sets both; by hand they default to the build folder beside the sources.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../..");
export const PAGE_DIR = process.env.ORVANTA_PAGE_DIR ?? path.join(root, "build/app/ui");
export const OUT_DIR = process.env.ORVANTA_PAGE_OUT ?? path.join(root, "build/app/tests/page");

// A fixed start so event times and the fake timers are the same on every run.
export const START_MS = Date.UTC(2025, 2, 14, 11, 0, 0);
export const TICK_MS = 2000;
// The installed clock runs until it is paused; starting it this much earlier keeps the pause
// ahead of it however slowly a busy machine gets from one to the other.
export const CLOCK_LEAD_MS = 60000;

const BROWSER_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Playwright gives every launch a fresh, temporary --user-data-dir of its own.
export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: BROWSER_ARGS });
}

// The script's hash source as the program computes it: SHA-256 over the text with CR LF as LF.
export function scriptHashSource(text) {
  const digest = crypto.createHash("sha256").update(text.replace(/\r\n/g, "\n"), "utf8").digest("base64");
  return `'sha256-${digest}'`;
}

export function pagePolicy(hashSource) {
  return (
    "default-src 'self'; script-src 'self' " +
    hashSource +
    "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; " +
    "connect-src ipc: http://ipc.localhost"
  );
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

// Serves the built page on 127.0.0.1 with the policy on every answer (`policy` null: none) and
// any further `headers`. `extra` maps further paths to {type, body} for probe pages. Every
// request path is recorded.
export async function servePage({ extra = {}, policy, headers: more = {} } = {}) {
  const script = await fs.readFile(path.join(PAGE_DIR, "app.js"), "utf8");
  const csp = policy === undefined ? pagePolicy(scriptHashSource(script)) : policy;
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push(url.pathname);
    const headers = { "Cache-Control": "no-store", ...more };
    if (csp !== null) headers["Content-Security-Policy"] = csp;
    if (extra[url.pathname]) {
      res.writeHead(200, { ...headers, "Content-Type": extra[url.pathname].type });
      res.end(extra[url.pathname].body);
      return;
    }
    const file = path.normalize(path.join(PAGE_DIR, url.pathname));
    if (!file.startsWith(PAGE_DIR + path.sep)) {
      res.writeHead(404, headers).end();
      return;
    }
    try {
      const body = await fs.readFile(file);
      res.writeHead(200, { ...headers, "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404, headers).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, csp, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Runs in the page before its script: the shell's bridge, faked. Each command answers from its
// queue of scripted answers ({value}, {error} or {hold}); the last answer of a queue stays. Held
// calls wait until the test settles them. Every call is recorded with a copy of its arguments.
function installFakeBridge(initial) {
  const fake = { calls: [], answers: initial ?? {}, held: [] };
  Object.defineProperty(window, "__fake", { value: fake });
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  window.__ORVANTA__ = {
    invoke(name, args) {
      const call = { name };
      if (args !== undefined) call.args = copy(args);
      fake.calls.push(call);
      const queue = fake.answers[name];
      const answer = !queue || queue.length === 0 ? { error: `Command ${name} not found` }
                   : queue.length > 1 ? queue.shift() : queue[0];
      if (answer.hold) return new Promise((resolve, reject) => fake.held.push({ name, resolve, reject }));
      if ("error" in answer) return Promise.reject(answer.error);
      return Promise.resolve(copy(answer.value));
    },
  };
}

function overrideLanguage(language) {
  Object.defineProperty(Navigator.prototype, "language", { get: () => language, configurable: true });
}

// The page's visibility, as the web view reports it for a hidden window: pass it in `init`, then
// `window.__setVisibility("hidden" | "visible")` changes it and tells the page.
export function controllableVisibility() {
  let state = "visible";
  Object.defineProperty(document, "visibilityState", { get: () => state, configurable: true });
  window.__setVisibility = (next) => {
    state = next;
    document.dispatchEvent(new Event("visibilitychange"));
  };
}

// Opens the page in a fresh context. `answers` are the bridge's first answers (see
// installFakeBridge); `language` replaces navigator.language (null: the browser gives none);
// `init` lists further [function, argument] pairs to run before the page's script.
export async function openPage(browser, server, options = {}) {
  const {
    answers = {},
    locale = "de-DE",
    language,
    timezoneId = "Europe/Berlin",
    viewport = { width: 880, height: 660 },
    url = "/index.html",
    init = [],
  } = options;
  const context = await browser.newContext({ locale, timezoneId, viewport });
  await context.addInitScript(installFakeBridge, answers);
  if (language !== undefined) await context.addInitScript(overrideLanguage, language);
  for (const [fn, arg] of init) await context.addInitScript(fn, arg);
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on("pageerror", (err) => errors.push(err));
  page.on("request", (req) => requests.push(req.url()));
  // Installed and paused: timers run only when a test moves the clock, never with real time.
  await page.clock.install({ time: START_MS - CLOCK_LEAD_MS });
  await page.clock.pauseAt(START_MS);
  await page.goto(server.origin + url);
  return new PageDriver(context, page, errors, requests);
}

// Opens the page as `openPage` does, runs `body` with it, checks that the page's script neither
// threw nor left a rejection unhandled, and closes it whatever happened.
export async function withOpenPage(browser, server, options, body) {
  const d = await openPage(browser, server, options);
  try {
    await body(d);
    assert.deepEqual(d.errors, [], "the page's script threw or left a rejection unhandled");
  } finally {
    await d.close();
  }
}

export class PageDriver {
  constructor(context, page, errors, requests) {
    this.context = context;
    this.page = page;
    this.errors = errors;
    this.requests = requests;
  }

  close() {
    return this.context.close();
  }

  // Replaces a command's queue of answers.
  answer(name, ...answers) {
    return this.page.evaluate(([n, a]) => {
      window.__fake.answers[n] = a;
    }, [name, answers]);
  }

  calls() {
    return this.page.evaluate(() => window.__fake.calls.slice());
  }

  async takeCalls() {
    return this.page.evaluate(() => window.__fake.calls.splice(0));
  }

  heldCount() {
    return this.page.evaluate(() => window.__fake.held.length);
  }

  // Settles the held call at `index` (in the order they were made) with {value} or {error}.
  settle(index, outcome) {
    return this.page.evaluate(([i, o]) => {
      const held = window.__fake.held[i];
      window.__fake.held[i] = null;
      if ("error" in o) held.reject(o.error);
      else held.resolve(o.value);
    }, [index, outcome]);
  }

  // Advances the fake clock; timers due run, and the answers they await are drawn before the
  // next evaluation, since each runs as a task of its own.
  advance(ms = TICK_MS) {
    return this.page.clock.runFor(ms);
  }

  // Makes the next status answer `status` and runs one tick.
  async show(status) {
    await this.answer("status", { value: status });
    await this.advance();
  }

  text(selector) {
    return this.page.locator(selector).evaluate((el) => el.textContent);
  }

  screen() {
    return this.page.evaluate(() =>
      ["s-connect", "s-pairing", "s-main"].filter((id) => !document.getElementById(id).hidden));
  }

  pill() {
    return this.page.evaluate(() => {
      const pill = document.getElementById("v-state");
      return { className: pill.className, text: pill.lastElementChild.textContent };
    });
  }
}

export function ledger(overrides = {}) {
  return {
    ledger: "cold:zor",
    register_tip: 1500,
    verified_tip: 1500,
    verified_hash: "ab".repeat(32),
    blocks: 1501,
    content_checked: 12,
    problem: null,
    last_report_ok: true,
    last_report_at: START_MS - 60000,
    ...overrides,
  };
}

export function status(overrides = {}) {
  return {
    state: "running",
    username: "mara",
    ledgers: [ledger(), ledger({ ledger: "cold:zoc", register_tip: 800, verified_tip: 800, blocks: 801 })],
    me: null,
    events: [],
    last_error: null,
    pairing: null,
    ...overrides,
  };
}

export const PAIRING = { user_code: "K7QM-4TXD", verify_url: "https://belmora.network/link?code=K7QM-4TXD", expires_at: "2025-03-14T11:10:00Z" };

export async function ensureOutDir() {
  await fs.mkdir(OUT_DIR, { recursive: true });
  return OUT_DIR;
}
