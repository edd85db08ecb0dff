// Script time per drawing of a full status (two ledgers, 50 events) in Chromium. The bridge
// times, with the browser's real clock taken before the fake timers are installed, from the
// status promise's first reaction to the reaction queued just behind the page's drawing, so the
// figure is the drawing alone. Prints the figure; asserts nothing.
// Run: node app/tests/page/render-bench.mjs [ticks]  (after a build; see harness.mjs).

import { CLOCK_LEAD_MS, launchBrowser, ledger, servePage, START_MS, status } from "./harness.mjs";

const ticks = Number(process.argv[2] ?? 500);
const rounds = 5;

const full = status({
  ledgers: [
    ledger({ verified_tip: 48213, register_tip: 48990, blocks: 48214, content_checked: 311 }),
    ledger({ ledger: "cold:zoc", verified_tip: 12007, register_tip: 12950, blocks: 12008, content_checked: 87, problem: "signature_invalid" }),
  ],
  me: {
    todayMinutes: 135,
    challengesToday: { ok: 7, total: 7 },
    network: { active: 1284 },
    reward: { boostPercent: 15, cpCapPerDay: 250, minHoursPerDay: 4, payout: false },
    boostHoursToday: 1.5,
  },
  events: Array.from({ length: 50 }, (_, i) => ({
    at: START_MS - i * 60000,
    kind: ["ok", "warn", "alarm"][i % 3],
    text: `ZOR: Block ${48213 - i} geprüft, Kopf gemeldet`,
  })),
});

function bridge(answer) {
  const realNow = performance.now.bind(performance);
  const samples = [];
  Object.defineProperty(window, "__bench", { value: { samples, realNow } });
  window.__ORVANTA__ = {
    invoke(name) {
      if (name !== "status") return Promise.resolve(null);
      const p = Promise.resolve(answer);
      let start = 0;
      // Reactions run in the order they were attached: this one, then the page's drawing, then
      // the one chained here, which the first queues behind the drawing.
      p.then(() => { start = realNow(); }).then(() => { samples.push(realNow() - start); });
      return p;
    },
  };
}

const browser = await launchBrowser();
// A cross-origin isolated page gets the browser's fine clock (microseconds, not 0.1 ms steps).
const server = await servePage({ headers: {
  "Cross-Origin-Opener-Policy": "same-origin",
  "Cross-Origin-Embedder-Policy": "require-corp",
} });
try {
  const context = await browser.newContext({ locale: "de-DE", timezoneId: "Europe/Berlin", viewport: { width: 880, height: 660 } });
  await context.addInitScript(bridge, full);
  const page = await context.newPage();
  await page.clock.install({ time: START_MS - CLOCK_LEAD_MS });
  await page.clock.pauseAt(START_MS);
  await page.goto(server.origin + "/index.html");
  const realClock = await page.evaluate(() => {
    const t0 = window.__bench.realNow();
    let spin = 0;
    for (let i = 0; i < 2e7; i++) spin += i;
    return spin > 0 && window.__bench.realNow() > t0;
  });
  if (!realClock) throw new Error("the bench's clock is the fake one");
  if (!(await page.evaluate(() => window.crossOriginIsolated))) throw new Error("the page is not isolated");

  const round = async () => {
    await page.evaluate(() => { window.__bench.samples.length = 0; });
    await page.clock.runFor(2000 * ticks);
    return page.evaluate(() => window.__bench.samples.slice());
  };
  await round(); // warm-up: the drawing code gets compiled and optimised
  const all = [];
  for (let r = 0; r < rounds; r++) all.push(...(await round()));
  all.sort((a, b) => a - b);
  const at = (q) => all[Math.min(all.length - 1, Math.floor(q * all.length))];
  const mean = all.reduce((a, b) => a + b, 0) / all.length;
  const items = await page.locator("#v-events > li").count();
  console.log(`renders timed: ${all.length} (event items drawn: ${items}, ledger rows: ${await page.locator("#v-chains > *").count()})`);
  console.log(`script time per render: median ${at(0.5).toFixed(3)} ms, mean ${mean.toFixed(3)} ms, ` +
              `p95 ${at(0.95).toFixed(3)} ms, max ${all[all.length - 1].toFixed(3)} ms`);
} finally {
  await browser.close();
  await server.close();
}
