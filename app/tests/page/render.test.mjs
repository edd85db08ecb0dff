// What the page draws from one status: screen, pill, alarm banner, ledger rows, the account's
// figures, events and totals, and how answers that fail or arrive out of order are drawn.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { controllableVisibility, launchBrowser, ledger, withOpenPage, PAIRING, servePage, START_MS, status } from "./harness.mjs";

let browser;
let server;

before(async () => {
  browser = await launchBrowser();
  server = await servePage();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const withPage = (answers, body) => withOpenPage(browser, server, { answers }, body);

const broken = (overrides = {}) => ledger({ problem: "signature_invalid", ...overrides });

describe("state table", () => {
  const rows = [
    { name: "not_connected", s: status({ state: "not_connected", username: null }), screen: "s-connect", text: "Nicht verbunden", className: "pille" },
    { name: "pairing with pairing info", s: status({ state: "pairing", pairing: PAIRING }), screen: "s-pairing", text: "Wartet auf Bestätigung", className: "pille sync" },
    { name: "pairing without pairing info", s: status({ state: "pairing", pairing: null }), screen: "s-main", text: "Wartet auf Bestätigung", className: "pille sync" },
    { name: "syncing", s: status({ state: "syncing" }), screen: "s-main", text: "Holt das Register …", className: "pille sync" },
    { name: "running", s: status({ state: "running" }), screen: "s-main", text: "Läuft · prüft mit", className: "pille ok" },
    { name: "paused", s: status({ state: "paused" }), screen: "s-main", text: "Pausiert", className: "pille" },
    { name: "an unknown state", s: status({ state: "stopping" }), screen: "s-main", text: "Nicht verbunden", className: "pille" },
    { name: "not_connected with a ledger problem", s: status({ state: "not_connected", ledgers: [broken()] }), screen: "s-connect", text: "Abweichung", className: "pille alarm" },
    { name: "pairing with a ledger problem", s: status({ state: "pairing", pairing: PAIRING, ledgers: [broken()] }), screen: "s-pairing", text: "Abweichung", className: "pille alarm" },
    { name: "syncing with a ledger problem", s: status({ state: "syncing", ledgers: [ledger(), broken({ ledger: "cold:zoc" })] }), screen: "s-main", text: "Abweichung", className: "pille alarm" },
    { name: "running with a ledger problem", s: status({ state: "running", ledgers: [broken()] }), screen: "s-main", text: "Abweichung", className: "pille alarm" },
    { name: "paused with a ledger problem", s: status({ state: "paused", ledgers: [broken()] }), screen: "s-main", text: "Abweichung", className: "pille alarm" },
  ];
  for (const row of rows) {
    test(row.name, () =>
      withPage({ status: [{ value: row.s }] }, async (d) => {
        assert.deepEqual(await d.screen(), [row.screen]);
        assert.deepEqual(await d.pill(), { className: row.className, text: row.text });
      }));
  }

  test("before the first answer no screen shows and the pill is empty", () =>
    withPage({ status: [{ hold: true }] }, async (d) => {
      assert.deepEqual(await d.screen(), []);
      assert.deepEqual(await d.pill(), { className: "pille", text: "" });
    }));

  test("the pairing screen shows the user code", () =>
    withPage({ status: [{ value: status({ state: "pairing", pairing: PAIRING }) }] }, async (d) => {
      assert.equal(await d.text("#v-code"), "K7QM-4TXD");
    }));

  test("moving between states shows exactly one screen each time", () =>
    withPage({ status: [{ value: status({ state: "not_connected" }) }] }, async (d) => {
      const path = [
        [status({ state: "pairing", pairing: PAIRING }), "s-pairing"],
        [status({ state: "syncing" }), "s-main"],
        [status({ state: "not_connected" }), "s-connect"],
        [status({ state: "running" }), "s-main"],
        [status({ state: "pairing", pairing: PAIRING }), "s-pairing"],
      ];
      for (const [s, screen] of path) {
        await d.show(s);
        assert.deepEqual(await d.screen(), [screen], s.state);
      }
    }));

  test("the user name is shown with an at sign, and nothing without one", () =>
    withPage({ status: [{ value: status({ username: "mara" }) }] }, async (d) => {
      assert.equal(await d.text("#v-user"), "@mara");
      await d.show(status({ username: null }));
      assert.equal(await d.text("#v-user"), "");
      await d.show(status({ state: "not_connected", username: "" }));
      assert.equal(await d.text("#v-user"), "");
    }));
});

describe("alarm banner", () => {
  test("names each ledger with a problem, known codes in words, others as the code", () =>
    withPage({
      status: [{ value: status({ ledgers: [
        ledger({ problem: "history_rewritten" }),
        ledger({ ledger: "cold:zoc", problem: "operator_key_unreadable" }),
      ] }) }],
    }, async (d) => {
      assert.equal(await d.page.locator("#v-alarm").isVisible(), true);
      assert.equal(await d.text("#v-alarm b"), "Abweichung gefunden.");
      assert.equal(await d.text("#v-alarm-text"),
        "ZOR: ein schon geprüfter Block wurde verändert · ZOC: operator_key_unreadable – " +
        "Dein Knoten bestätigt diese Kette nicht mehr und hat Belmora informiert.");
    }));

  const codes = [
    ["hash_mismatch", "Blockkennung passt nicht"],
    ["prev_mismatch", "Kette unterbrochen"],
    ["signature_invalid", "Unterschrift ungültig"],
    ["height_gap", "Lücke in der Kette"],
    ["merkle_mismatch", "Inhalt passt nicht zum Block"],
    ["tx_count_mismatch", "Anzahl der Überweisungen passt nicht"],
    ["tx_id_mismatch", "Kennung einer Überweisung passt nicht"],
    ["operator_key_changed", "Schlüssel des Betreibers geändert"],
    ["chain_shortened", "Register ist kürzer als die eigene Kopie"],
    // Names of the script's own objects are codes like any other, not table entries.
    ["constructor", "constructor"],
    ["toString", "toString"],
  ];
  test("every problem code's text", () =>
    withPage({ status: [{ value: status() }] }, async (d) => {
      for (const [code, words] of codes) {
        await d.show(status({ ledgers: [ledger({ ledger: "cold:zoc", problem: code })] }));
        assert.equal(await d.text("#v-alarm-text"),
          `ZOC: ${words} – Dein Knoten bestätigt diese Kette nicht mehr und hat Belmora informiert.`);
      }
    }));

  test("is hidden when no ledger has a problem any more", () =>
    withPage({ status: [{ value: status({ ledgers: [broken()] }) }] }, async (d) => {
      assert.equal(await d.page.locator("#v-alarm").isVisible(), true);
      await d.show(status());
      assert.equal(await d.page.locator("#v-alarm").isVisible(), false);
      assert.deepEqual(await d.pill(), { className: "pille ok", text: "Läuft · prüft mit" });
    }));
});

describe("ledger rows", () => {
  const rows = [
    { name: "behind the register", row: ledger({ verified_tip: 1200, register_tip: 1500 }), text: "ZOR #1.200  (holt auf)", className: "zor" },
    { name: "level with the register", row: ledger({ verified_tip: 1500, register_tip: 1500 }), text: "ZOR #1.500", className: "zor" },
    { name: "register below the copy", row: ledger({ verified_tip: 1500, register_tip: 1200 }), text: "ZOR #1.500", className: "zor" },
    { name: "no verified tip", row: ledger({ verified_tip: null, register_tip: 1500 }), text: "ZOR #–", className: "zor" },
    { name: "no register tip", row: ledger({ verified_tip: 1200, register_tip: null }), text: "ZOR #1.200", className: "zor" },
    { name: "verified tip 0", row: ledger({ verified_tip: 0, register_tip: 3 }), text: "ZOR #0  (holt auf)", className: "zor" },
    { name: "cold:zoc", row: ledger({ ledger: "cold:zoc", verified_tip: 1234567, register_tip: 1234567 }), text: "ZOC #1.234.567", className: "zoc" },
    { name: "any other id", row: ledger({ ledger: "hot:zor" }), text: "ZOC #1.500", className: "zoc" },
    { name: "cold:zor in other case", row: ledger({ ledger: "COLD:ZOR" }), text: "ZOC #1.500", className: "zoc" },
    { name: "a problem", row: ledger({ problem: "height_gap", verified_tip: 1200 }), text: "ZOR #1.200  (holt auf)", className: "warn" },
  ];
  for (const r of rows) {
    test(r.name, () =>
      withPage({ status: [{ value: status({ ledgers: [r.row] }) }] }, async (d) => {
        const lines = await d.page.locator("#v-chains > *").evaluateAll((els) =>
          els.map((e) => ({ text: e.textContent, className: e.className })));
        assert.deepEqual(lines, [{ text: r.text, className: r.className }]);
      }));
  }

  test("rows follow the status's order and are rebuilt on every drawing", () =>
    withPage({ status: [{ value: status() }] }, async (d) => {
      const texts = () => d.page.locator("#v-chains > *").allTextContents();
      assert.deepEqual(await texts(), ["ZOR #1.500", "ZOC #800"]);
      await d.show(status({ ledgers: [ledger({ ledger: "cold:zoc", verified_tip: 9 }), ledger({ verified_tip: 7 })] }));
      assert.deepEqual(await texts(), ["ZOC #9  (holt auf)", "ZOR #7  (holt auf)"]);
      await d.show(status({ ledgers: [] }));
      assert.deepEqual(await texts(), []);
    }));
});

describe("figures from me", () => {
  const full = {
    todayMinutes: 135,
    challengesToday: { ok: 3, total: 4 },
    network: { active: 12345 },
    reward: { boostPercent: 15, cpCapPerDay: 250, minHoursPerDay: 4, payout: false },
    boostHoursToday: 1.5,
  };
  const none = { online: "–", samples: "–", net: "–", boost: "–", cp: "–", bar: "0%", note: "" };
  const cases = [
    { name: "me null", me: null, want: none },
    { name: "me empty", me: {}, want: none },
    { name: "every figure", me: full, want: {
      online: "2 h 15 min", samples: "3 / 4", net: "12.345", boost: "+15 % aktiv", cp: "≤ 250 CP", bar: "56%",
      note: "Belohnungen starten bald – deine Zeit wird schon gezählt." } },
    { name: "60 minutes", me: { todayMinutes: 60 }, want: { ...none, online: "1 h 0 min", bar: "25%" } },
    { name: "45 minutes", me: { todayMinutes: 45 }, want: { ...none, online: "45 min", bar: "19%" } },
    { name: "0 minutes", me: { todayMinutes: 0 }, want: { ...none, online: "0 min" } },
    { name: "hours are not grouped", me: { todayMinutes: 60061 }, want: { ...none, online: "1001 h 1 min", bar: "100%" } },
    { name: "target 0 hours counts as 4", me: { todayMinutes: 120, reward: { minHoursPerDay: 0 } }, want: { ...none, online: "2 h 0 min", bar: "50%" } },
    { name: "no target counts as 4", me: { todayMinutes: 120, reward: {} }, want: { ...none, online: "2 h 0 min", bar: "50%" } },
    { name: "past the target the bar stops full", me: { todayMinutes: 300 }, want: { ...none, online: "5 h 0 min", bar: "100%" } },
    { name: "a target of 2 hours", me: { todayMinutes: 90, reward: { minHoursPerDay: 2 } }, want: { ...none, online: "1 h 30 min", bar: "75%" } },
    { name: "a share is rounded", me: { todayMinutes: 1 }, want: { ...none, online: "1 min", bar: "0%" } },
    { name: "bonus 0 without bonus hours", me: { reward: { boostPercent: 0 }, boostHoursToday: 0 }, want: { ...none, boost: "+0 % noch nicht" } },
    { name: "bonus 0 with bonus hours", me: { reward: { boostPercent: 0 }, boostHoursToday: 2 }, want: { ...none, boost: "+0 % aktiv" } },
    { name: "bonus without bonus hours given", me: { reward: { boostPercent: 20 } }, want: { ...none, boost: "+20 % noch nicht" } },
    { name: "bonus hours without a bonus", me: { boostHoursToday: 2 }, want: none },
    { name: "payout true", me: { reward: { payout: true } }, want: none },
    { name: "payout not exactly false", me: { reward: { payout: 0 } }, want: none },
    { name: "no spot checks yet", me: { challengesToday: { ok: 0, total: 0 } }, want: { ...none, samples: "0 / 0" } },
    { name: "network without a count", me: { network: {} }, want: none },
    { name: "figures shown as they come", me: { challengesToday: { ok: 1234, total: 5678 }, reward: { cpCapPerDay: 12000 } }, want: { ...none, samples: "1234 / 5678", cp: "≤ 12000 CP" } },
  ];

  const read = (d) => d.page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      online: text("v-online"), samples: text("v-samples"), net: text("v-net"), boost: text("v-boost"),
      cp: text("v-cp"), bar: document.getElementById("v-cpbar").style.width, note: text("v-reward-note"),
    };
  });

  test("each case, drawn one after another on one page", () =>
    withPage({ status: [{ value: status() }] }, async (d) => {
      for (const c of cases) {
        await d.show(status({ me: c.me }));
        assert.deepEqual(await read(d), c.want, c.name);
      }
    }));

  test("a page that starts with me null shows dashes", () =>
    withPage({ status: [{ value: status({ me: null }) }] }, async (d) => {
      assert.deepEqual(await read(d), none);
    }));
});

describe("events", () => {
  const at = (minutesBack) => START_MS + 60 * 60000 - minutesBack * 60000;
  const kinds = ["ok", "warn", "alarm", "info"];
  const fifty = Array.from({ length: 50 }, (_, i) => ({ at: at(i), kind: kinds[i % 4], text: `Block ${1500 - i} geprüft` }));

  const items = (d) => d.page.locator("#v-events > li").evaluateAll((lis) => lis.map((li) => {
    const [time, span] = li.children;
    return {
      tags: [...li.children].map((c) => c.tagName).join(","),
      time: time.textContent,
      className: span.className,
      text: span.textContent,
      sign: getComputedStyle(span, "::before").content,
      markup: span.children.length,
    };
  }));

  test("50 events show as the first 30, in the status's order", () =>
    withPage({ status: [{ value: status({ events: fifty }) }] }, async (d) => {
      const shown = await items(d);
      assert.equal(shown.length, 30);
      assert.deepEqual(shown[0], { tags: "TIME,SPAN", time: "13:00", className: "ev-ok", text: " Block 1500 geprüft", sign: '"✓"', markup: 0 });
      assert.deepEqual(shown[1], { tags: "TIME,SPAN", time: "12:59", className: "ev-warn", text: " Block 1499 geprüft", sign: '"!"', markup: 0 });
      assert.deepEqual(shown[2].sign, '"✕"');
      assert.deepEqual(shown[3].sign, '"·"');
      assert.deepEqual(shown[29], { tags: "TIME,SPAN", time: "12:31", className: "ev-warn", text: " Block 1471 geprüft", sign: '"!"', markup: 0 });
    }));

  test("a kind without a style shows its text without a sign; text stays text", () =>
    withPage({ status: [{ value: status({ events: [
      { at: at(0), kind: "debug", text: "<b>fett</b> & <i>schief</i>" },
    ] }) }] }, async (d) => {
      const [item] = await items(d);
      assert.equal(item.className, "ev-debug");
      assert.equal(item.sign, "none");
      assert.equal(item.text, " <b>fett</b> & <i>schief</i>");
      assert.equal(item.markup, 0);
    }));

  test("the list is replaced, not added to, on each drawing", () =>
    withPage({ status: [{ value: status({ events: fifty }) }] }, async (d) => {
      await d.show(status({ events: fifty.slice(0, 2) }));
      assert.equal((await items(d)).length, 2);
      await d.show(status({ events: [] }));
      assert.equal((await items(d)).length, 0);
    }));
});

describe("totals and the pause button", () => {
  test("blocks and content checks summed over the ledgers, absent counts as 0", () =>
    withPage({ status: [{ value: status() }] }, async (d) => {
      assert.equal(await d.text("#v-data"), "2.302 Blöcke geprüft · 24 davon mit Inhalt");
      await d.show(status({ ledgers: [
        ledger({ blocks: 1234567, content_checked: 1000 }),
        { ledger: "cold:zoc", register_tip: null, verified_tip: null, problem: null },
      ] }));
      assert.equal(await d.text("#v-data"), "1.234.567 Blöcke geprüft · 1.000 davon mit Inhalt");
      await d.show(status({ ledgers: [] }));
      assert.equal(await d.text("#v-data"), "0 Blöcke geprüft · 0 davon mit Inhalt");
    }));

  test("pause reads Fortsetzen only while paused", () =>
    withPage({ status: [{ value: status({ state: "paused" }) }] }, async (d) => {
      assert.equal(await d.text("#b-pause"), "Fortsetzen");
      for (const state of ["running", "syncing", "stopping"]) {
        await d.show(status({ state }));
        assert.equal(await d.text("#b-pause"), "Pausieren", state);
      }
    }));
});

describe("ticks", () => {
  test("status is asked at once and then every 2000 ms", () =>
    withPage({ status: [{ value: status() }] }, async (d) => {
      const count = async () => (await d.calls()).filter((c) => c.name === "status").length;
      assert.equal(await count(), 1);
      await d.advance(1999);
      assert.equal(await count(), 1);
      await d.advance(1);
      assert.equal(await count(), 2);
      await d.advance(6000);
      assert.equal(await count(), 5);
      assert.ok((await d.calls()).filter((c) => c.name === "status").every((c) => !("args" in c)));
    }));

  test("a tick does not wait for the one before, and the last answer to arrive stands", () =>
    withPage({ status: [{ hold: true }] }, async (d) => {
      await d.advance();
      await d.advance();
      assert.equal(await d.heldCount(), 3);
      await d.settle(2, { value: status({ state: "syncing" }) });
      assert.deepEqual(await d.pill(), { className: "pille sync", text: "Holt das Register …" });
      await d.settle(0, { value: status({ state: "paused" }) });
      assert.deepEqual(await d.pill(), { className: "pille", text: "Pausiert" });
      await d.settle(1, { error: "Netz: weg" });
      assert.deepEqual(await d.pill(), { className: "pille", text: "Pausiert" });
    }));

  test("a failed status leaves the last drawing", () =>
    withPage({ status: [{ value: status({ me: { todayMinutes: 45 } }) }] }, async (d) => {
      await d.answer("status", { error: "Netz: weg" });
      await d.advance();
      assert.deepEqual(await d.screen(), ["s-main"]);
      assert.equal(await d.text("#v-online"), "45 min");
      assert.deepEqual(await d.pill(), { className: "pille ok", text: "Läuft · prüft mit" });
      await d.show(status({ state: "not_connected" }));
      assert.deepEqual(await d.screen(), ["s-connect"]);
    }));
});

describe("drawing costs", () => {
  const busy = () =>
    status({
      state: "running",
      me: { todayMinutes: 45 },
      events: [
        { at: START_MS - 60000, kind: "ok", text: "Block 1499 geprüft" },
        { at: START_MS - 120000, kind: "warn", text: "Netz: weg" },
      ],
    });

  // Counts what the page changes in its document from now on, the steps of the pill dot's pulse
  // aside.
  const watch = (d) =>
    d.page.evaluate(() => {
      window.__changes = 0;
      const dot = document.querySelector("#v-state i");
      new MutationObserver((list) => {
        window.__changes += list.filter((r) => !(r.target === dot && r.attributeName === "style")).length;
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
  const changes = (d) => d.page.evaluate(() => new Promise((done) => queueMicrotask(() => done(window.__changes))));

  test("a status that changed nothing changes nothing on the page", () =>
    withPage({ status: [{ value: busy() }] }, async (d) => {
      await watch(d);
      await d.show(busy());
      assert.equal(await changes(d), 0);
      const more = busy();
      more.events.unshift({ at: START_MS, kind: "ok", text: "Block 1500 geprüft" });
      await d.show(more);
      assert.ok((await changes(d)) > 0);
      assert.equal(await d.page.locator("#v-events li").count(), 3);
    }));

  test("a hidden page keeps asking but draws nothing, and draws a fresh status once shown", () =>
    withOpenPage(browser, server, { answers: { status: [{ value: busy() }] }, init: [[controllableVisibility]] }, async (d) => {
      await d.page.evaluate(() => window.__setVisibility("hidden"));
      await d.takeCalls();
      await d.show(status({ state: "paused" }));
      assert.deepEqual((await d.takeCalls()).map((c) => c.name), ["status"]);
      assert.deepEqual(await d.pill(), { className: "pille ok", text: "Läuft · prüft mit" });
      await d.answer("status", { value: status({ state: "syncing" }) });
      await d.page.evaluate(() => window.__setVisibility("visible"));
      assert.deepEqual((await d.takeCalls()).map((c) => c.name), ["status"]);
      assert.deepEqual(await d.pill(), { className: "pille sync", text: "Holt das Register …" });
    }));
});
