// The page under the program's content security policy: its own script and fonts work, while an
// inline script, a font or a request to another origin and string evaluation are refused. Also:
// the page loads nothing from elsewhere and its script leaves no global name behind.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, openPage, PAGE_DIR, servePage, status } from "./harness.mjs";

let browser;
let guarded;
let open;
let foreign;

// Another origin on this machine that would serve a font and answer requests to anyone.
async function serveForeign() {
  const font = await fs.readFile(path.join(PAGE_DIR, "fonts/Onest-Regular.woff2"));
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "Content-Type": req.url.endsWith(".woff2") ? "font/woff2" : "text/plain",
                         "Access-Control-Allow-Origin": "*" });
    res.end(req.url.endsWith(".woff2") ? font : "hello");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

function probePages(markup, foreignOrigin) {
  // The page as shipped, plus what the policy must stop and a style attribute it must allow.
  const probe = markup
    .replace("</head>",
      `<style>@font-face { font-family: "Fremd"; src: url("${foreignOrigin}/fremd.woff2") format("woff2"); }` +
      ` #x-fremd { font-family: "Fremd"; }</style></head>`)
    .replace("<main>",
      '<main><p id="x-fremd">Fremd</p><p id="x-styled" style="color: rgb(1, 2, 3)">styled</p>' +
      '<script>document.documentElement.dataset.inline = "ran";</script>');
  const withoutScript = markup.replace('<script src="app.js"></script>', "");
  assert.notEqual(probe, markup);
  assert.notEqual(withoutScript, markup);
  return {
    "/probe.html": { type: "text/html; charset=utf-8", body: probe },
    "/without-script.html": { type: "text/html; charset=utf-8", body: withoutScript },
  };
}

// Devtools evaluation may run eval whatever the policy says, so the page's own click handler
// tries it, as any script of the page would.
function tryOnClick(foreignOrigin) {
  const outcome = {};
  Object.defineProperty(window, "__outcome", { value: outcome });
  document.addEventListener("click", () => {
    try {
      outcome.eval = String(window.eval("1 + 1"));
    } catch (err) {
      outcome.eval = err.name;
    }
    fetch(`${foreignOrigin}/data`).then(() => { outcome.fetch = "sent"; }, (err) => { outcome.fetch = err.name; });
  }, { once: true });
}

function recordViolations() {
  const seen = [];
  Object.defineProperty(window, "__violations", { value: seen });
  document.addEventListener("securitypolicyviolation", (e) =>
    seen.push({ directive: e.effectiveDirective, blocked: e.blockedURI }));
}

before(async () => {
  browser = await launchBrowser();
  foreign = await serveForeign();
  const markup = await fs.readFile(path.join(PAGE_DIR, "index.html"), "utf8");
  const extra = probePages(markup, foreign.origin);
  guarded = await servePage({ extra });
  open = await servePage({ extra, policy: null });
});

after(async () => {
  await browser?.close();
  await guarded?.close();
  await open?.close();
  await foreign?.close();
});

async function withPage(server, url, body) {
  const d = await openPage(browser, server, {
    url,
    init: [[recordViolations], [tryOnClick, foreign.origin]],
    answers: { status: [{ value: status() }], settings: [{ value: { autostart: false, version: "0.1.1" } }] },
  });
  try {
    await body(d);
  } finally {
    await d.close();
  }
}

const violations = (d) => d.page.evaluate(() => window.__violations.slice());
const fontStatus = (d, family) => d.page.evaluate(async (f) => {
  await document.fonts.load(`16px "${f}"`).catch(() => {});
  return [...document.fonts].filter((face) => face.family.replace(/"/g, "") === f).map((face) => face.status);
}, family);

describe("under the policy", () => {
  test("the policy sent is the program's, with the script's hash source", () => {
    assert.match(guarded.csp,
      /^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src ipc: \S+$/);
  });

  test("the page's own script runs and its five fonts load, with no violation", () =>
    withPage(guarded, "/index.html", async (d) => {
      assert.deepEqual((await d.calls()).map((c) => c.name), ["settings", "status"]);
      assert.deepEqual(await d.pill(), { className: "pille ok", text: "Läuft · prüft mit" });
      const faces = await d.page.evaluate(async () => {
        const wanted = ['400 16px "Onest"', '500 16px "Onest"', '700 16px "Onest"', '800 16px "Unbounded"',
                        '500 16px "JetBrains Mono"'];
        const loaded = [];
        for (const font of wanted) {
          for (const face of await document.fonts.load(font, "Ğş…→")) {
            loaded.push(`${face.family} ${face.weight} ${face.status}`);
          }
        }
        return loaded;
      });
      assert.deepEqual(faces, ["Onest 400 loaded", "Onest 500 loaded", "Onest 700 loaded",
                               "Unbounded 800 loaded", "JetBrains Mono 500 loaded"]);
      assert.deepEqual(await violations(d), []);
      assert.deepEqual(d.errors, []);
    }));

  test("every request of the page goes to its own origin", () =>
    withPage(guarded, "/index.html", async (d) => {
      await d.page.evaluate(() => document.fonts.ready);
      const elsewhere = d.requests.filter((url) => !url.startsWith(guarded.origin + "/"));
      assert.deepEqual(elsewhere, []);
      assert.ok(d.requests.includes(`${guarded.origin}/app.js`));
    }));

  test("an inline script and a foreign font are refused, a style attribute is not", () =>
    withPage(guarded, "/probe.html", async (d) => {
      assert.deepEqual(await fontStatus(d, "Fremd"), ["error"]);
      assert.equal(await d.page.evaluate(() => document.documentElement.dataset.inline), undefined);
      assert.equal(await d.page.evaluate(() => getComputedStyle(document.getElementById("x-styled")).color), "rgb(1, 2, 3)");
      const seen = await violations(d);
      assert.ok(seen.some((v) => v.directive === "script-src-elem" && v.blocked === "inline"), JSON.stringify(seen));
      assert.ok(seen.some((v) => v.directive === "font-src" && v.blocked.startsWith(foreign.origin)), JSON.stringify(seen));
      assert.deepEqual(foreign.requests, []);
      // The page's own script still runs beside the refused one.
      assert.deepEqual(await d.pill(), { className: "pille ok", text: "Läuft · prüft mit" });
    }));

  test("a request to another origin and string evaluation are refused", () =>
    withPage(guarded, "/index.html", async (d) => {
      await d.page.click(".marke");
      await d.page.waitForFunction(() => "fetch" in window.__outcome);
      assert.deepEqual(await d.page.evaluate(() => ({ ...window.__outcome })), { eval: "EvalError", fetch: "TypeError" });
      assert.deepEqual(foreign.requests, []);
      const directives = (await violations(d)).map((v) => v.directive).sort();
      assert.deepEqual(directives, ["connect-src", "script-src"]);
    }));
});

describe("without the policy, for comparison", () => {
  test("the same probe's inline script runs, its foreign font loads, eval and requests work", () =>
    withPage(open, "/probe.html", async (d) => {
      assert.deepEqual(await fontStatus(d, "Fremd"), ["loaded"]);
      assert.equal(await d.page.evaluate(() => document.documentElement.dataset.inline), "ran");
      await d.page.click(".marke");
      await d.page.waitForFunction(() => "fetch" in window.__outcome);
      assert.deepEqual(await d.page.evaluate(() => ({ ...window.__outcome })), { eval: "2", fetch: "sent" });
      assert.deepEqual(foreign.requests.sort(), ["/data", "/fremd.woff2"]);
      foreign.requests.length = 0;
    }));
});

describe("the script", () => {
  test("defines nothing global", async () => {
    const names = async (url) => {
      let own;
      await withPage(guarded, url, async (d) => {
        own = await d.page.evaluate(() => Object.getOwnPropertyNames(window));
      });
      return own;
    };
    const without = new Set(await names("/without-script.html"));
    const added = (await names("/index.html")).filter((n) => !without.has(n));
    assert.deepEqual(added, []);
  });
});
