// The language rule and every text of the page in German and English, with the numbers and
// times of each language.

import assert from "node:assert/strict";
import fs from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, ledger, withOpenPage, PAGE_DIR, PAIRING, servePage, START_MS, status } from "./harness.mjs";

let browser;
let server;

before(async () => {
  browser = await launchBrowser();
  const markup = await fs.readFile(path.join(PAGE_DIR, "index.html"), "utf8");
  // The page's markup with elements asking for keys that have no text.
  const unknownKeys = markup.replace("<main>",
    '<main><p id="x-none" data-t="noSuchKey">old</p><p id="x-table" data-t="p">old</p><p id="x-proto" data-t="constructor">old</p>');
  server = await servePage({ extra: { "/unknown-keys.html": { type: "text/html; charset=utf-8", body: unknownKeys } } });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const withPage = (options, body) => withOpenPage(browser, server, options, body);

const TEXTS = {
  de: {
    connectTitle: "Mit deinem Belmora-Konto verbinden",
    connectText: "Dein PC rechnet dann das Kestralon-Register mit und meldet, ob alles stimmt.",
    can1: "prüft jeden Block selbst nach",
    can2: "bekommt Belohnungen für dein Konto",
    cannot: "kein Zugriff auf Wallet, Überweisungen, Chat oder Profil",
    pcName: "Name dieses PCs",
    connectBtn: "Mit Belmora verbinden",
    pairTitle: "Im Browser bestätigen",
    pairText: "Melde dich auf belmora.network an und bestätige diesen Code:",
    openBrowser: "Browser öffnen",
    waiting: "Wir warten auf deine Bestätigung …",
    pwHint: "Dein Passwort gibst du nur auf belmora.network ein – nie in diesem Programm.",
    cancel: "Abbrechen",
    alarmTitle: "Abweichung gefunden.",
    checkedUpTo: "Geprüft bis",
    onlineToday: "Heute online",
    countsForReward: "zählt für die Belohnung",
    samples: "Stichproben",
    samplesSub: "heute richtig",
    network: "Netzwerk",
    nodesActive: "Knoten aktiv",
    reward: "Belohnung heute",
    miningBonus: "Belmora-Bonus",
    cpToday: "CP (Abrechnung um Mitternacht)",
    recent: "Letzte Prüfungen",
    autostart: "Mit dem PC starten",
    disconnect: "Trennen",
  },
  en: {
    connectTitle: "Connect your Belmora account",
    connectText: "Your PC will then check the Kestralon register and report whether everything adds up.",
    can1: "checks every block itself",
    can2: "earns rewards for your account",
    cannot: "no access to wallet, transfers, chat or profile",
    pcName: "Name of this PC",
    connectBtn: "Connect with Belmora",
    pairTitle: "Confirm in your browser",
    pairText: "Sign in on belmora.network and confirm this code:",
    openBrowser: "Open browser",
    waiting: "Waiting for your confirmation …",
    pwHint: "You only enter your password on belmora.network – never in this program.",
    cancel: "Cancel",
    alarmTitle: "Mismatch found.",
    checkedUpTo: "Checked up to",
    onlineToday: "Online today",
    countsForReward: "counts for the reward",
    samples: "Spot checks",
    samplesSub: "correct today",
    network: "Network",
    nodesActive: "nodes active",
    reward: "Reward today",
    miningBonus: "Belmora bonus",
    cpToday: "CP (settled at midnight)",
    recent: "Recent checks",
    autostart: "Start with the computer",
    disconnect: "Disconnect",
  },
};

const markupTexts = (d) => d.page.evaluate(() =>
  Object.fromEntries([...document.querySelectorAll("[data-t]")].map((e) => [e.dataset.t, e.textContent])));

describe("language rule", () => {
  const cases = [
    ["de", "de"], ["de-DE", "de"], ["de-AT", "de"], ["DE-AT", "de"], ["DE", "de"], ["de-CH-1996", "de"],
    ["en-US", "en"], ["fr-FR", "en"], ["", "en"], [undefined, "en"], ["deu", "en"], ["de_DE", "en"], [" de", "en"],
  ];
  for (const [language, want] of cases) {
    const label = language === undefined ? "none given" : JSON.stringify(language);
    test(`browser language ${label} gives ${want}`, () =>
      withPage({ language: language === undefined ? null : language, answers: { status: [{ value: status({ state: "not_connected" }) }] } }, async (d) => {
        assert.equal(await d.page.evaluate(() => document.documentElement.lang), want);
        assert.equal(await d.page.inputValue("#f-name"), want === "de" ? "Mein PC" : "My PC");
        assert.deepEqual(await markupTexts(d), TEXTS[want]);
      }));
  }

  for (const [locale, want] of [["de-AT", "de"], ["en-US", "en"], ["fr-FR", "en"]]) {
    test(`a browser set to ${locale} gives ${want}`, () =>
      withPage({ locale, answers: { status: [{ value: status() }] } }, async (d) => {
        assert.equal(await d.page.evaluate(() => document.documentElement.lang), want);
        assert.equal(await d.text("#b-pause"), want === "de" ? "Pausieren" : "Pause");
      }));
  }

  test("the markup starts as German before the script chooses", async () => {
    const markup = await fs.readFile(path.join(PAGE_DIR, "index.html"), "utf8");
    assert.match(markup, /<html lang="de">/);
  });

  test("a key without a text gives an empty text", () =>
    withPage({ url: "/unknown-keys.html", answers: { status: [{ value: status() }] } }, async (d) => {
      for (const id of ["x-none", "x-table", "x-proto"]) assert.equal(await d.text(`#${id}`), "", id);
    }));
});

describe("texts drawn from the status", () => {
  const me = {
    todayMinutes: 135,
    challengesToday: { ok: 3, total: 4 },
    network: { active: 12345 },
    reward: { boostPercent: 15, cpCapPerDay: 250, minHoursPerDay: 4, payout: false },
    boostHoursToday: 1,
  };
  const main = status({
    me,
    ledgers: [ledger({ verified_tip: 1200, register_tip: 1500, problem: "history_rewritten" }),
              ledger({ ledger: "cold:zoc", verified_tip: 1234567, register_tip: 1234567, blocks: 801 })],
    events: [{ at: START_MS, kind: "ok", text: "Kopf gemeldet" }],
  });
  const want = {
    de: {
      pills: { not_connected: "Nicht verbunden", pairing: "Wartet auf Bestätigung", syncing: "Holt das Register …", running: "Läuft · prüft mit", paused: "Pausiert", alarm: "Abweichung" },
      pause: "Pausieren", resume: "Fortsetzen",
      chains: ["ZOR #1.200  (holt auf)", "ZOC #1.234.567"],
      alarm: "ZOR: ein schon geprüfter Block wurde verändert – Dein Knoten bestätigt diese Kette nicht mehr und hat Belmora informiert.",
      online: "2 h 15 min", net: "12.345", boost: "+15 % aktiv", boostOff: "+15 % noch nicht",
      note: "Belohnungen starten bald – deine Zeit wird schon gezählt.",
      data: "2.302 Blöcke geprüft · 24 davon mit Inhalt",
      time: "12:00",
      confirm: "Diesen PC wirklich vom Konto trennen?",
    },
    en: {
      pills: { not_connected: "Not connected", pairing: "Waiting for confirmation", syncing: "Fetching the register …", running: "Running · checking", paused: "Paused", alarm: "Mismatch" },
      pause: "Pause", resume: "Resume",
      chains: ["ZOR #1,200  (catching up)", "ZOC #1,234,567"],
      alarm: "ZOR: an already checked block was changed – Your node no longer confirms this chain and has informed Belmora.",
      online: "2 h 15 min", net: "12,345", boost: "+15 % active", boostOff: "+15 % not yet",
      note: "Rewards start soon – your time is already being counted.",
      data: "2,302 blocks checked · 24 with content",
      time: "12:00 PM",
      confirm: "Really disconnect this PC from the account?",
    },
  };

  for (const lang of ["de", "en"]) {
    test(`in ${lang}`, () =>
      withPage({ language: lang, answers: { status: [{ value: main }] } }, async (d) => {
        const w = want[lang];
        assert.deepEqual(await d.page.locator("#v-chains > *").allTextContents(), w.chains);
        assert.equal(await d.text("#v-alarm-text"), w.alarm);
        assert.equal(await d.text("#v-online"), w.online);
        assert.equal(await d.text("#v-net"), w.net);
        assert.equal(await d.text("#v-boost"), w.boost);
        assert.equal(await d.text("#v-reward-note"), w.note);
        assert.equal(await d.text("#v-data"), w.data);
        assert.equal(await d.text("#v-events time"), w.time);
        assert.equal((await d.pill()).text, w.pills.alarm);
        assert.equal(await d.text("#b-pause"), w.pause);

        await d.show(status({ me: { ...me, boostHoursToday: 0 } }));
        assert.equal(await d.text("#v-boost"), w.boostOff);
        for (const state of ["not_connected", "syncing", "running", "paused"]) {
          await d.show(status({ state }));
          assert.equal((await d.pill()).text, w.pills[state], state);
        }
        await d.show(status({ state: "pairing", pairing: PAIRING }));
        assert.equal((await d.pill()).text, w.pills.pairing);
        await d.show(status({ state: "paused" }));
        assert.equal(await d.text("#b-pause"), w.resume);

        let message;
        d.page.once("dialog", (dialog) => {
          message = dialog.message();
          return dialog.dismiss();
        });
        await d.page.click("#b-logout");
        assert.equal(message, w.confirm);
      }));
  }

  const problems = [
    ["history_rewritten", "an already checked block was changed"],
    ["hash_mismatch", "block id does not match"],
    ["prev_mismatch", "chain is broken"],
    ["signature_invalid", "signature invalid"],
    ["height_gap", "gap in the chain"],
    ["merkle_mismatch", "content does not match the block"],
    ["tx_count_mismatch", "number of transfers does not match"],
    ["tx_id_mismatch", "id of a transfer does not match"],
    ["operator_key_changed", "operator key changed"],
    ["chain_shortened", "register is shorter than the own copy"],
    ["operator_key_unreadable", "operator_key_unreadable"],
  ];
  test("every problem code in English", () =>
    withPage({ language: "en-GB", answers: { status: [{ value: status() }] } }, async (d) => {
      for (const [code, words] of problems) {
        await d.show(status({ ledgers: [ledger({ problem: code })] }));
        assert.equal(await d.text("#v-alarm-text"),
          `ZOR: ${words} – Your node no longer confirms this chain and has informed Belmora.`);
      }
    }));
});
