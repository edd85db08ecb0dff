// The commands the page sends: at start, on each control, and what it does with their answers
// and failures.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, withOpenPage, PAIRING, servePage, status } from "./harness.mjs";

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

const names = (calls) => calls.map((c) => c.name);

describe("start-up", () => {
  test("asks for the settings, then the status, and nothing else", () =>
    withPage({ status: [{ value: status() }], settings: [{ value: { autostart: true, version: "0.1.1" } }] }, async (d) => {
      assert.deepEqual(await d.calls(), [{ name: "settings" }, { name: "status" }]);
    }));

  const settings = [
    { name: "autostart true", answer: { value: { autostart: true, version: "0.1.1" } }, checked: true },
    { name: "autostart false", answer: { value: { autostart: false, version: "0.1.1" } }, checked: false },
    { name: "autostart not a boolean", answer: { value: { autostart: "true", version: "0.1.1" } }, checked: false },
    { name: "settings null", answer: { value: null }, checked: false },
    { name: "settings failed", answer: { error: "kaputt" }, checked: false },
  ];
  for (const s of settings) {
    test(`the start switch: ${s.name}`, () =>
      withPage({ status: [{ value: status() }], settings: [s.answer] }, async (d) => {
        assert.equal(await d.page.locator("#f-autostart").isChecked(), s.checked);
      }));
  }

  test("a pairing on screen is never cancelled or polled by the page itself", () =>
    withPage({ status: [{ value: status({ state: "pairing", pairing: PAIRING }) }] }, async (d) => {
      await d.advance(20000);
      assert.deepEqual(new Set(names(await d.calls())), new Set(["settings", "status"]));
    }));
});

describe("connect", () => {
  const connectScreen = { status: [{ value: status({ state: "not_connected", username: null }) }] };

  test("sends the name as typed; the button waits for the answer, then the status is drawn", () =>
    withPage(connectScreen, async (d) => {
      assert.equal(await d.page.inputValue("#f-name"), "Mein PC");
      await d.page.fill("#f-name", "  Büro  <PC>  ");
      await d.answer("start_pairing", { hold: true });
      await d.answer("status", { value: status({ state: "pairing", pairing: PAIRING }) });
      await d.takeCalls();
      await d.page.click("#b-connect");
      assert.deepEqual(await d.takeCalls(), [{ name: "start_pairing", args: { name: "  Büro  <PC>  " } }]);
      assert.equal(await d.page.locator("#b-connect").isDisabled(), true);
      await d.settle(0, { value: PAIRING });
      assert.deepEqual(await d.takeCalls(), [{ name: "status" }]);
      assert.equal(await d.page.locator("#b-connect").isDisabled(), false);
      assert.deepEqual(await d.screen(), ["s-pairing"]);
    }));

  test("the field takes at most 60 characters", () =>
    withPage(connectScreen, async (d) => {
      await d.page.fill("#f-name", "");
      await d.page.locator("#f-name").pressSequentially("x".repeat(65));
      await d.answer("start_pairing", { value: PAIRING });
      await d.takeCalls();
      await d.page.click("#b-connect");
      assert.equal((await d.takeCalls())[0].args.name, "x".repeat(60));
    }));

  const failures = [
    { name: "an error text", error: "HTTP 503", shown: "HTTP 503" },
    { name: "a text with markup", error: "<b>Netz</b>: weg", shown: "<b>Netz</b>: weg" },
    { name: "an error that is not a text", error: 42, shown: "42" },
  ];
  for (const f of failures) {
    test(`a failure shows ${f.name} under the button, and no status is asked`, () =>
      withPage(connectScreen, async (d) => {
        await d.answer("start_pairing", { error: f.error });
        await d.takeCalls();
        await d.page.click("#b-connect");
        assert.deepEqual(names(await d.takeCalls()), ["start_pairing"]);
        const box = d.page.locator("#e-connect");
        assert.equal(await box.isVisible(), true);
        assert.equal(await box.textContent(), f.shown);
        assert.equal(await box.evaluate((e) => e.children.length), 0);
        assert.equal(await d.page.locator("#b-connect").isDisabled(), false);
      }));
  }

  test("the error stays through ticks and is hidden by the next click", () =>
    withPage(connectScreen, async (d) => {
      await d.answer("start_pairing", { error: "HTTP 503" });
      await d.page.click("#b-connect");
      await d.advance(6000);
      assert.equal(await d.page.locator("#e-connect").isVisible(), true);
      await d.answer("start_pairing", { hold: true });
      await d.page.click("#b-connect");
      assert.equal(await d.page.locator("#e-connect").isVisible(), false);
      await d.settle(0, { error: "HTTP 409" });
      assert.equal(await d.page.locator("#e-connect").textContent(), "HTTP 409");
      assert.equal(await d.page.locator("#e-connect").isVisible(), true);
    }));
});

describe("pairing screen", () => {
  const pairingScreen = { status: [{ value: status({ state: "pairing", pairing: PAIRING }) }] };

  test("open browser sends open_verify without arguments and ignores a failure", () =>
    withPage(pairingScreen, async (d) => {
      await d.answer("open_verify", { error: "Adresse nicht erlaubt" });
      await d.takeCalls();
      await d.page.click("#b-open");
      assert.deepEqual(await d.takeCalls(), [{ name: "open_verify" }]);
      assert.deepEqual(await d.screen(), ["s-pairing"]);
    }));

  test("cancel sends cancel_pairing, then asks for the status", () =>
    withPage(pairingScreen, async (d) => {
      await d.answer("cancel_pairing", { value: null });
      await d.answer("status", { value: status({ state: "not_connected" }) });
      await d.takeCalls();
      await d.page.click("#b-cancel");
      assert.deepEqual(await d.takeCalls(), [{ name: "cancel_pairing" }, { name: "status" }]);
      assert.deepEqual(await d.screen(), ["s-connect"]);
    }));

  test("a failed cancel asks for nothing more", () =>
    withPage(pairingScreen, async (d) => {
      await d.answer("cancel_pairing", { error: "nope" });
      await d.takeCalls();
      await d.page.click("#b-cancel");
      assert.deepEqual(await d.takeCalls(), [{ name: "cancel_pairing" }]);
    }));
});

describe("pause", () => {
  const cases = [
    { name: "running on screen, paused in the fresh status", screen: "running", fresh: "paused", on: false },
    { name: "paused on screen, running in the fresh status", screen: "paused", fresh: "running", on: true },
    { name: "running on screen and in the fresh status", screen: "running", fresh: "running", on: true },
    { name: "syncing in the fresh status", screen: "paused", fresh: "syncing", on: true },
  ];
  for (const c of cases) {
    test(c.name, () =>
      withPage({ status: [{ value: status({ state: c.screen }) }] }, async (d) => {
        await d.answer("status", { value: status({ state: c.fresh }) });
        await d.answer("set_paused", { value: null });
        await d.takeCalls();
        await d.page.click("#b-pause");
        assert.deepEqual(await d.takeCalls(),
          [{ name: "status" }, { name: "set_paused", args: { on: c.on } }, { name: "status" }]);
      }));
  }

  test("a failed status sends no set_paused", () =>
    withPage({ status: [{ value: status({ state: "running" }) }] }, async (d) => {
      await d.answer("status", { error: "Netz: weg" });
      await d.takeCalls();
      await d.page.click("#b-pause");
      assert.deepEqual(await d.takeCalls(), [{ name: "status" }]);
    }));

  test("a failed set_paused asks for no status after it", () =>
    withPage({ status: [{ value: status({ state: "running" }) }] }, async (d) => {
      await d.answer("set_paused", { error: "invalid args" });
      await d.takeCalls();
      await d.page.click("#b-pause");
      assert.deepEqual(names(await d.takeCalls()), ["status", "set_paused"]);
    }));
});

describe("logout", () => {
  async function clickLogout(d, accept) {
    const messages = [];
    d.page.once("dialog", (dialog) => {
      messages.push([dialog.type(), dialog.message()]);
      return accept ? dialog.accept() : dialog.dismiss();
    });
    await d.takeCalls();
    await d.page.click("#b-logout");
    assert.deepEqual(messages, [["confirm", "Diesen PC wirklich vom Konto trennen?"]]);
    return d.takeCalls();
  }

  test("declining the confirmation sends nothing", () =>
    withPage({ status: [{ value: status() }] }, async (d) => {
      assert.deepEqual(await clickLogout(d, false), []);
    }));

  test("accepting sends logout, then asks for the status", () =>
    withPage({ status: [{ value: status() }] }, async (d) => {
      await d.answer("logout", { value: null });
      await d.answer("status", { value: status({ state: "not_connected", username: null }) });
      assert.deepEqual(await clickLogout(d, true), [{ name: "logout" }, { name: "status" }]);
      assert.deepEqual(await d.screen(), ["s-connect"]);
    }));

  test("a failed logout asks for nothing more", () =>
    withPage({ status: [{ value: status() }] }, async (d) => {
      await d.answer("logout", { error: "nope" });
      assert.deepEqual(await clickLogout(d, true), [{ name: "logout" }]);
    }));
});

describe("start switch", () => {
  const cases = [
    { name: "switched on", start: false, outcome: { value: null }, on: true, after: true },
    { name: "switched off", start: true, outcome: { value: null }, on: false, after: false },
    { name: "switching on fails", start: false, outcome: { error: "Windows erlaubt den Autostart gerade nicht – Einstellungen → Apps → Autostart" }, on: true, after: false },
    { name: "switching off fails", start: true, outcome: { error: "Zugriff verweigert" }, on: false, after: true },
  ];
  for (const c of cases) {
    test(c.name, () =>
      withPage({ status: [{ value: status() }], settings: [{ value: { autostart: c.start, version: "0.1.1" } }] }, async (d) => {
        await d.answer("set_autostart", c.outcome);
        await d.takeCalls();
        await d.page.click("#f-autostart");
        assert.deepEqual(await d.takeCalls(), [{ name: "set_autostart", args: { on: c.on } }]);
        assert.equal(await d.page.locator("#f-autostart").isChecked(), c.after);
        assert.equal(await d.page.locator("#e-connect").isVisible(), false);
        assert.equal(await d.page.evaluate(() => document.body.innerText.includes("Autostart")), false);
      }));
  }

  test("a failure turns back the switch as it stands when the answer arrives", () =>
    withPage({ status: [{ value: status() }], settings: [{ value: { autostart: false, version: "0.1.1" } }] }, async (d) => {
      await d.answer("set_autostart", { hold: true });
      await d.page.click("#f-autostart");
      await d.page.click("#f-autostart");
      assert.equal(await d.page.locator("#f-autostart").isChecked(), false);
      assert.deepEqual((await d.calls()).filter((c) => c.name === "set_autostart").map((c) => c.args),
        [{ on: true }, { on: false }]);
      await d.settle(0, { error: "busy" });
      assert.equal(await d.page.locator("#f-autostart").isChecked(), true);
      await d.settle(1, { value: null });
      assert.equal(await d.page.locator("#f-autostart").isChecked(), true);
    }));
});
