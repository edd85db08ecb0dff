// The three screens as a person sees them, in German and English: screenshots into the build
// tree (ORVANTA_PAGE_OUT/screenshots) to look at, and the layout checks that can be read off a
// drawn page: the breakpoint, nothing spilling sideways at the window's smallest size.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { controllableVisibility, ensureOutDir, launchBrowser, ledger, openPage, PAIRING, servePage, START_MS, status, withOpenPage } from "./harness.mjs";

let browser;
let server;
let shots;

before(async () => {
  browser = await launchBrowser();
  server = await servePage();
  shots = path.join(await ensureOutDir(), "screenshots");
  await fs.mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const minute = 60000;
const EVENTS = {
  de: [
    ["ok", "ZOR: Kopf 48.213 gemeldet und bestätigt"],
    ["ok", "Stichprobe beantwortet"],
    ["warn", "Register nicht erreichbar: Netz: Zeitüberschreitung"],
    ["ok", "ZOC: 943 Blöcke geprüft"],
    ["alarm", "ZOC: Unterschrift ungültig bei Höhe 12.008"],
    ["ok", "Inhalt von Block 48.190 geprüft"],
  ],
  en: [
    ["ok", "ZOR: head 48,213 reported and confirmed"],
    ["ok", "Spot check answered"],
    ["warn", "Register unreachable: network time-out"],
    ["ok", "ZOC: 943 blocks checked"],
    ["alarm", "ZOC: signature invalid at height 12,008"],
    ["ok", "Content of block 48,190 checked"],
  ],
};

function mainStatus(lang, overrides = {}) {
  return status({
    username: "mara.k",
    ledgers: [
      ledger({ verified_tip: 48213, register_tip: 48213, blocks: 48214, content_checked: 311 }),
      ledger({ ledger: "cold:zoc", verified_tip: 12007, register_tip: 12950, blocks: 12008, content_checked: 87 }),
    ],
    me: {
      todayMinutes: 135,
      challengesToday: { ok: 7, total: 7 },
      network: { active: 1284 },
      reward: { boostPercent: 15, cpCapPerDay: 250, minHoursPerDay: 4, payout: false },
      boostHoursToday: 1.5,
    },
    events: EVENTS[lang].map(([kind, text], i) => ({ at: START_MS - i * 7 * minute, kind, text })),
    ...overrides,
  });
}

const SCREENS = {
  connect: () => status({ state: "not_connected", username: null, ledgers: [] }),
  pairing: () => status({ state: "pairing", username: null, pairing: PAIRING }),
  main: (lang) => mainStatus(lang),
  alarm: (lang) => mainStatus(lang, {
    ledgers: [
      ledger({ verified_tip: 48213, register_tip: 48213, blocks: 48214, content_checked: 311 }),
      ledger({ ledger: "cold:zoc", verified_tip: 12007, register_tip: 12950, blocks: 12008, content_checked: 87, problem: "signature_invalid" }),
    ],
  }),
};

async function capture(lang, name, viewport) {
  const d = await openPage(browser, server, { language: lang, viewport, answers: {
    status: [{ value: SCREENS[name](lang) }],
    settings: [{ value: { autostart: true, version: "0.1.1" } }],
  } });
  try {
    await d.page.evaluate(() => document.fonts.ready);
    const file = path.join(shots, `${name}-${lang}${viewport ? `-${viewport.width}` : ""}.png`);
    await d.page.screenshot({ path: file, animations: "disabled" });
    const layout = await d.page.evaluate(() => ({
      scrollWidth: document.documentElement.scrollWidth,
      clientWidth: document.documentElement.clientWidth,
    }));
    assert.deepEqual(d.errors, []);
    return { file, layout };
  } finally {
    await d.close();
  }
}

describe("screenshots", () => {
  for (const lang of ["de", "en"]) {
    for (const name of Object.keys(SCREENS)) {
      test(`${name} in ${lang}`, async () => {
        const { file, layout } = await capture(lang, name);
        assert.ok((await fs.stat(file)).size > 10000, file);
        assert.ok(layout.scrollWidth <= layout.clientWidth, JSON.stringify(layout));
      });
    }
  }

  for (const lang of ["de", "en"]) {
    test(`connect with a failed start in ${lang}`, async () => {
      const d = await openPage(browser, server, { language: lang, answers: {
        status: [{ value: SCREENS.connect() }],
        start_pairing: [{ error: "Netz: Verbindung abgelehnt" }],
      } });
      try {
        await d.page.click("#b-connect");
        await d.page.evaluate(() => document.fonts.ready);
        const file = path.join(shots, `connect-error-${lang}.png`);
        await d.page.screenshot({ path: file, animations: "disabled" });
        assert.equal(await d.page.locator("#e-connect").isVisible(), true);
        assert.deepEqual(d.errors, []);
      } finally {
        await d.close();
      }
    });
  }

  for (const lang of ["de", "en"]) {
    test(`main at the smallest window in ${lang} spills nothing sideways`, async () => {
      const { layout } = await capture(lang, "main", { width: 720, height: 560 });
      assert.ok(layout.scrollWidth <= layout.clientWidth, JSON.stringify(layout));
    });
  }
});

describe("breakpoint", () => {
  const cases = [
    { width: 801, tiles: 4, cards: 2 },
    { width: 800, tiles: 2, cards: 1 },
    { width: 720, tiles: 2, cards: 1 },
  ];
  for (const c of cases) {
    test(`at ${c.width} px: ${c.tiles} tile columns, ${c.cards} card columns`, async () => {
      const d = await openPage(browser, server, { viewport: { width: c.width, height: 660 },
        answers: { status: [{ value: mainStatus("de") }] } });
      try {
        const columns = await d.page.evaluate(() => ["raster4", "raster2"].map((cls) =>
          getComputedStyle(document.querySelector(`.${cls}`)).gridTemplateColumns.split(" ").length));
        assert.deepEqual(columns, [c.tiles, c.cards]);
      } finally {
        await d.close();
      }
    });
  }
});

describe("looks that follow the status", () => {
  const look = (d, selector, pseudo) => d.page.locator(selector).first().evaluate((el, p) => {
    const cs = getComputedStyle(el, p);
    return { color: cs.color, background: cs.backgroundColor, animation: cs.animationName === "none" ? "none" : `${cs.animationName} ${cs.animationDuration}` };
  }, pseudo ?? null);
  const lime = "rgb(198, 255, 61)";
  const cyan = "rgb(61, 220, 255)";

  const pills = [
    { name: "running", s: status({ state: "running" }), pill: { color: lime, background: "rgb(24, 32, 10)", animation: "none" }, dot: { background: lime, animation: "none" } },
    { name: "syncing", s: status({ state: "syncing" }), pill: { color: cyan, background: "rgb(20, 20, 30)", animation: "none" }, dot: { background: cyan, animation: "none" } },
    { name: "paused", s: status({ state: "paused" }), pill: { color: "rgb(163, 162, 184)", background: "rgb(20, 20, 30)", animation: "none" }, dot: { background: "rgb(141, 140, 163)", animation: "none" } },
    { name: "alarm", s: status({ state: "running", ledgers: [ledger({ problem: "height_gap" })] }), pill: { color: "rgb(255, 179, 197)", background: "rgb(42, 16, 24)", animation: "none" }, dot: { background: "rgb(255, 92, 138)", animation: "none" } },
  ];
  for (const c of pills) {
    test(`the pill while ${c.name}`, async () => {
      const d = await openPage(browser, server, { answers: { status: [{ value: c.s }] } });
      try {
        assert.deepEqual(await look(d, "#v-state"), c.pill);
        const dot = await look(d, "#v-state i");
        assert.deepEqual({ background: dot.background, animation: dot.animation }, c.dot);
      } finally {
        await d.close();
      }
    });
  }

  // The dot's pulse, read off the screen a step at a time: from full opacity to .35 at half the
  // period and back in two steps each way, every 2 s while running and every second while
  // syncing. No animation runs on the dot, so the view draws once a step, not at the display's
  // rate; a hidden page moves nothing, and a pill without a pulse shows a steady dot.
  const PULSE = ["1", "0.675", "0.35", "0.675"];
  const pulses = [
    { name: "running", s: status({ state: "running" }), period: 2000 },
    { name: "syncing", s: status({ state: "syncing" }), period: 1000 },
    { name: "pairing", s: status({ state: "pairing", pairing: PAIRING }), period: 1000 },
    { name: "paused", s: status({ state: "paused" }), period: null },
    { name: "alarm", s: status({ state: "running", ledgers: [ledger({ problem: "height_gap" })] }), period: null },
  ];
  const dotState = (d) => d.page.evaluate(() => ({
    opacity: getComputedStyle(document.querySelector("#v-state i")).opacity,
    animations: document.querySelector("#v-state i").getAnimations().length,
    now: performance.now(),
  }));
  const setVisibility = (d, state) => d.page.evaluate((v) => window.__setVisibility(v), state);
  // The values seen a step apart over one period, starting from the step after the first.
  async function onePeriod(d, step) {
    const seen = [];
    for (let i = 0; i < PULSE.length; i++) {
      await d.advance(step);
      seen.push((await dotState(d)).opacity);
    }
    return seen;
  }
  const rotations = PULSE.map((_, i) => [...PULSE.slice(i), ...PULSE.slice(0, i)]);

  for (const c of pulses) {
    test(`the dot's pulse while ${c.name}`, async () => {
      await withOpenPage(browser, server, { answers: { status: [{ value: c.s }] }, init: [[controllableVisibility]] }, async (d) => {
        await d.advance(0);
        const first = await dotState(d);
        assert.equal(first.animations, 0);
        if (c.period === null) {
          assert.equal(first.opacity, "1");
          assert.deepEqual(await onePeriod(d, 250), Array(PULSE.length).fill("1"));
          return;
        }
        const step = c.period / PULSE.length;
        // To the middle of a step, clear of the moments the dot changes.
        await d.advance(step - (first.now % step) + step / 2);
        const period = await onePeriod(d, step);
        assert.ok(rotations.some((r) => JSON.stringify(r) === JSON.stringify(period)), period.join(" "));
        assert.deepEqual(await onePeriod(d, step), period);
        assert.equal((await dotState(d)).animations, 0);

        await setVisibility(d, "hidden");
        const hidden = (await dotState(d)).opacity;
        assert.deepEqual(await onePeriod(d, step), Array(PULSE.length).fill(hidden));
        await setVisibility(d, "visible");
        const again = await onePeriod(d, step);
        assert.ok(rotations.some((r) => JSON.stringify(r) === JSON.stringify(again)), again.join(" "));
      });
    });
  }

  test("a pill that stops pulsing shows a steady dot", async () => {
    await withOpenPage(browser, server, { answers: { status: [{ value: status({ state: "running" }) }] } }, async (d) => {
      await d.advance(0);
      const first = await dotState(d);
      // Where the dot is dimmest.
      await d.advance(1000 - (first.now % 2000) + 2000 + 250);
      assert.equal((await dotState(d)).opacity, "0.35");
      await d.show(status({ state: "paused" }));
      assert.equal((await dotState(d)).opacity, "1");
      assert.deepEqual(await onePeriod(d, 500), Array(PULSE.length).fill("1"));
      await d.show(status({ state: "running" }));
      assert.equal(new Set(await onePeriod(d, 500)).size, new Set(PULSE).size, "the pulse starts again");
    });
  });

  test("ledger rows, event signs and the waiting connect button", async () => {
    const d = await openPage(browser, server, { answers: { status: [{ value: status({
      ledgers: [ledger(), ledger({ ledger: "cold:zoc" }), ledger({ ledger: "cold:zoc", problem: "height_gap" })],
      events: ["ok", "warn", "alarm", "info"].map((kind) => ({ at: START_MS, kind, text: kind })),
    }) }] } });
    try {
      const rows = await d.page.locator("#v-chains > *").evaluateAll((els) => els.map((e) => getComputedStyle(e).color));
      assert.deepEqual(rows, [lime, "rgb(182, 172, 255)", "rgb(255, 216, 77)"]);
      const signs = await d.page.locator("#v-events span").evaluateAll((els) => els.map((e) => getComputedStyle(e, "::before").color));
      assert.deepEqual(signs, [lime, "rgb(255, 216, 77)", "rgb(255, 92, 138)", "rgb(141, 140, 163)"]);
      await d.show(status({ state: "not_connected" }));
      await d.answer("start_pairing", { hold: true });
      await d.page.click("#b-connect");
      const button = await d.page.locator("#b-connect").evaluate((e) => [getComputedStyle(e).opacity, getComputedStyle(e).cursor]);
      assert.deepEqual(button, ["0.6", "wait"]);
    } finally {
      await d.close();
    }
  });
});
