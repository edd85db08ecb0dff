// The node's window: draws the status the core hands out every two seconds and forwards the
// user's clicks as commands. Everything reaches the core through the shell's bridge; the page
// holds no state besides what is on screen and writes every text as plain text.
//
// The build fills in the web site's host (CMake configure step into the build tree).
(function () {
  "use strict";

  const SITE_HOST = "@ORVANTA_SITE_HOST@";
  const TICK_MS = 2000;
  const NONE = "\u2013";

  const T = {
    de: {
      connectTitle: "Mit deinem Belmora-Konto verbinden",
      connectText: "Dein PC rechnet dann das Kestralon-Register mit und meldet, ob alles stimmt.",
      can1: "prüft jeden Block selbst nach",
      can2: "bekommt Belohnungen für dein Konto",
      cannot: "kein Zugriff auf Wallet, Überweisungen, Chat oder Profil",
      pcName: "Name dieses PCs",
      connectBtn: "Mit Belmora verbinden",
      pairTitle: "Im Browser bestätigen",
      pairText: `Melde dich auf ${SITE_HOST} an und bestätige diesen Code:`,
      openBrowser: "Browser öffnen",
      waiting: "Wir warten auf deine Bestätigung …",
      pwHint: `Dein Passwort gibst du nur auf ${SITE_HOST} ein – nie in diesem Programm.`,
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
      pause: "Pausieren",
      resume: "Fortsetzen",
      sRunning: "Läuft · prüft mit",
      sSyncing: "Holt das Register …",
      sPaused: "Pausiert",
      sAlarm: "Abweichung",
      sOff: "Nicht verbunden",
      sPairing: "Wartet auf Bestätigung",
      probe: "Belohnungen starten bald – deine Zeit wird schon gezählt.",
      boostOn: "aktiv",
      boostOff: "noch nicht",
      blocks: "Blöcke geprüft",
      content: "davon mit Inhalt",
      confirmLogout: "Diesen PC wirklich vom Konto trennen?",
      behind: "holt auf",
      minAbbr: "min",
      h: "h",
      alarmMore: "Dein Knoten bestätigt diese Kette nicht mehr und hat Belmora informiert.",
      p: {
        history_rewritten: "ein schon geprüfter Block wurde verändert",
        hash_mismatch: "Blockkennung passt nicht",
        prev_mismatch: "Kette unterbrochen",
        signature_invalid: "Unterschrift ungültig",
        height_gap: "Lücke in der Kette",
        merkle_mismatch: "Inhalt passt nicht zum Block",
        tx_count_mismatch: "Anzahl der Überweisungen passt nicht",
        tx_id_mismatch: "Kennung einer Überweisung passt nicht",
        operator_key_changed: "Schlüssel des Betreibers geändert",
        chain_shortened: "Register ist kürzer als die eigene Kopie",
      },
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
      pairText: `Sign in on ${SITE_HOST} and confirm this code:`,
      openBrowser: "Open browser",
      waiting: "Waiting for your confirmation …",
      pwHint: `You only enter your password on ${SITE_HOST} – never in this program.`,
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
      pause: "Pause",
      resume: "Resume",
      sRunning: "Running · checking",
      sSyncing: "Fetching the register …",
      sPaused: "Paused",
      sAlarm: "Mismatch",
      sOff: "Not connected",
      sPairing: "Waiting for confirmation",
      probe: "Rewards start soon – your time is already being counted.",
      boostOn: "active",
      boostOff: "not yet",
      blocks: "blocks checked",
      content: "with content",
      confirmLogout: "Really disconnect this PC from the account?",
      behind: "catching up",
      minAbbr: "min",
      h: "h",
      alarmMore: "Your node no longer confirms this chain and has informed Belmora.",
      p: {
        history_rewritten: "an already checked block was changed",
        hash_mismatch: "block id does not match",
        prev_mismatch: "chain is broken",
        signature_invalid: "signature invalid",
        height_gap: "gap in the chain",
        merkle_mismatch: "content does not match the block",
        tx_count_mismatch: "number of transfers does not match",
        tx_id_mismatch: "id of a transfer does not match",
        operator_key_changed: "operator key changed",
        chain_shortened: "register is shorter than the own copy",
      },
    },
  };

  const DEFAULT_NAME = { de: "Mein PC", en: "My PC" };
  const MAX_EVENTS = 30;
  const DEFAULT_TARGET_HOURS = 4;

  const lang = /^de\b/i.test(navigator.language || "") ? "de" : "en";
  const t = T[lang];
  const numbers = new Intl.NumberFormat(lang);
  const clock = new Intl.DateTimeFormat(lang, { hour: "2-digit", minute: "2-digit" });

  const $ = (id) => document.getElementById(id);
  const el = {
    user: $("v-user"),
    pill: $("v-state"),
    connect: $("s-connect"),
    pairing: $("s-pairing"),
    main: $("s-main"),
    name: $("f-name"),
    connectBtn: $("b-connect"),
    connectError: $("e-connect"),
    code: $("v-code"),
    openBtn: $("b-open"),
    cancelBtn: $("b-cancel"),
    alarm: $("v-alarm"),
    alarmText: $("v-alarm-text"),
    chains: $("v-chains"),
    online: $("v-online"),
    samples: $("v-samples"),
    net: $("v-net"),
    boost: $("v-boost"),
    cp: $("v-cp"),
    cpBar: $("v-cpbar"),
    rewardNote: $("v-reward-note"),
    events: $("v-events"),
    data: $("v-data"),
    autostart: $("f-autostart"),
    pauseBtn: $("b-pause"),
    logoutBtn: $("b-logout"),
  };

  const ignore = () => {};
  const known = (v) => v !== undefined && v !== null;
  const lookup = (table, key) => (Object.hasOwn(table, key) && typeof table[key] === "string" ? table[key] : undefined);
  const shown = (v) => (known(v) ? String(v) : NONE);
  const formatted = (v) => (known(v) ? numbers.format(v) : NONE);

  // A drawing writes only what differs from the screen: a status that changed nothing costs no
  // repaint, which matters every two seconds for the life of the window.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }
  function setHidden(node, hidden) {
    if (node.hidden !== hidden) node.hidden = hidden;
  }
  // Replaces the children of `list` with `build()` unless `key` says they are the ones shown.
  const drawn = new Map();
  function setChildren(list, key, build) {
    if (drawn.get(list) === key) return;
    list.replaceChildren(build());
    drawn.set(list, key);
  }

  // The one way to the core; a missing bridge fails the call like any other command error.
  function call(name, args) {
    try {
      return Promise.resolve(window.__ORVANTA__.invoke(name, args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function minutes(value) {
    if (!known(value)) return NONE;
    const h = Math.trunc(value / 60);
    if (h !== 0) return `${h} ${t.h} ${value - h * 60} ${t.minAbbr}`;
    return `${value} ${t.minAbbr}`;
  }

  function time(ms) {
    return clock.format(new Date(ms));
  }

  function setPill(state, alarm) {
    let look = "";
    let text;
    if (alarm) look = " alarm";
    else if (state === "running") look = " ok";
    else if (state === "syncing" || state === "pairing") look = " sync";
    if (alarm) text = t.sAlarm;
    else if (state === "running") text = t.sRunning;
    else if (state === "syncing") text = t.sSyncing;
    else if (state === "paused") text = t.sPaused;
    else if (state === "pairing") text = t.sPairing;
    else text = t.sOff;
    if (el.pill.className !== "pille" + look) {
      el.pill.className = "pille" + look;
      pulse();
    }
    setText(el.pill.lastElementChild, text);
  }

  // The dot's pulse: from full opacity down to PULSE_LOW at half the period and back, in
  // PULSE_STEPS steps each way. A timer sets each step as it comes; a running CSS animation would
  // keep the web view drawing at the display's rate for as long as the window is open, and every
  // step drawn costs the shell and the web process about a millisecond and a half together, so the
  // steps are few. A hidden window moves nothing until it is shown again.
  const PULSE_PERIOD_MS = { "pille ok": 2000, "pille sync": 1000 };
  const PULSE_LOW = 0.35;
  const PULSE_STEPS = 2;
  // A timer may fire a little early; a step that ends within this is taken as ended.
  const PULSE_EARLY_MS = 2;
  let pulseTimer = 0;
  function pulse() {
    clearTimeout(pulseTimer);
    pulseTimer = 0;
    const dot = el.pill.firstElementChild;
    const period = PULSE_PERIOD_MS[el.pill.className];
    if (period === undefined) {
      dot.style.removeProperty("opacity");
      return;
    }
    if (document.visibilityState === "hidden") return;
    const step = period / (2 * PULSE_STEPS);
    const phase = (performance.now() + PULSE_EARLY_MS) % period;
    const index = Math.floor(phase / step);
    const down = index < PULSE_STEPS ? index : 2 * PULSE_STEPS - index;
    dot.style.opacity = String(+(1 - ((1 - PULSE_LOW) * down) / PULSE_STEPS).toFixed(4));
    pulseTimer = setTimeout(pulse, (index + 1) * step - phase + PULSE_EARLY_MS);
  }

  function showOnly(section) {
    for (const s of [el.connect, el.pairing, el.main]) setHidden(s, s !== section);
  }

  function ledgerLabel(row) {
    return row.ledger === "cold:zor" ? "ZOR" : "ZOC";
  }

  function renderLedgers(ledgers, alarms) {
    if (alarms.length === 0) {
      setHidden(el.alarm, true);
    } else {
      const parts = alarms.map((row) => `${ledgerLabel(row)}: ${lookup(t.p, row.problem) ?? row.problem}`);
      setText(el.alarmText, `${parts.join(" · ")} – ${t.alarmMore}`);
      setHidden(el.alarm, false);
    }

    const lines = ledgers.map((row) => {
      const label = ledgerLabel(row);
      let text = `${label} #${formatted(row.verified_tip)}`;
      if (known(row.verified_tip) && known(row.register_tip) && row.register_tip > row.verified_tip) {
        text += `  (${t.behind})`;
      }
      return [known(row.problem) ? "warn" : label.toLowerCase(), text];
    });
    setChildren(el.chains, JSON.stringify(lines), () => {
      const rows = document.createDocumentFragment();
      for (const [look, text] of lines) {
        const line = document.createElement("div");
        line.className = look;
        line.textContent = text;
        rows.appendChild(line);
      }
      return rows;
    });
  }

  function renderFigures(me) {
    const m = me ?? {};
    const challenges = m.challengesToday;
    const reward = m.reward ?? {};

    setText(el.online, minutes(m.todayMinutes));
    setText(el.samples, known(challenges) ? `${shown(challenges.ok)} / ${shown(challenges.total)}` : NONE);
    setText(el.net, formatted(m.network?.active));
    setText(
      el.boost,
      known(reward.boostPercent) ? `+${reward.boostPercent} % ${m.boostHoursToday > 0 ? t.boostOn : t.boostOff}` : NONE,
    );
    setText(el.cp, known(reward.cpCapPerDay) ? `≤ ${reward.cpCapPerDay} CP` : NONE);

    const targetMinutes = (reward.minHoursPerDay || DEFAULT_TARGET_HOURS) * 60;
    const share = Math.round(((m.todayMinutes ?? 0) / targetMinutes) * 100);
    const width = `${Math.min(100, share)}%`;
    if (el.cpBar.style.width !== width) el.cpBar.style.width = width;

    setText(el.rewardNote, reward.payout === false ? t.probe : "");
  }

  function renderEvents(events) {
    const shownEvents = events.slice(0, MAX_EVENTS).map((ev) => [time(ev.at), `ev-${ev.kind}`, ` ${ev.text}`]);
    setChildren(el.events, JSON.stringify(shownEvents), () => {
      const items = document.createDocumentFragment();
      for (const [when, look, words] of shownEvents) {
        const item = document.createElement("li");
        const at = document.createElement("time");
        at.textContent = when;
        const text = document.createElement("span");
        text.className = look;
        text.textContent = words;
        item.append(at, text);
        items.appendChild(item);
      }
      return items;
    });
  }

  function render(status) {
    const state = status.state;
    const ledgers = status.ledgers ?? [];
    const alarms = ledgers.filter((row) => known(row.problem));
    setPill(state, alarms.length > 0);
    setText(el.user, status.username ? `@${status.username}` : "");

    if (state === "not_connected") {
      showOnly(el.connect);
      return;
    }
    if (state === "pairing" && known(status.pairing)) {
      showOnly(el.pairing);
      setText(el.code, status.pairing.user_code);
      return;
    }
    showOnly(el.main);

    renderLedgers(ledgers, alarms);
    renderFigures(status.me);
    renderEvents(status.events ?? []);

    let blocks = 0;
    let content = 0;
    for (const row of ledgers) {
      blocks += row.blocks ?? 0;
      content += row.content_checked ?? 0;
    }
    setText(el.data, `${numbers.format(blocks)} ${t.blocks} · ${numbers.format(content)} ${t.content}`);

    setText(el.pauseBtn, state === "paused" ? t.resume : t.pause);
  }

  // A tick never waits for the one before: each answer is drawn as it arrives. A hidden window
  // shows nothing, so its answers are not drawn; shown again, it is drawn at once from a fresh one.
  function tick() {
    call("status")
      .then((status) => {
        if (document.visibilityState !== "hidden") render(status);
      })
      .catch(ignore);
  }

  function connect() {
    el.connectBtn.disabled = true;
    el.connectError.hidden = true;
    call("start_pairing", { name: el.name.value })
      .then(tick, (err) => {
        el.connectError.textContent = String(err);
        el.connectError.hidden = false;
      })
      .finally(() => {
        el.connectBtn.disabled = false;
      });
  }

  // The state on screen may be up to two seconds old; the fresh one decides.
  function togglePause() {
    call("status")
      .then((fresh) => call("set_paused", { on: fresh.state !== "paused" }))
      .then(tick, ignore);
  }

  function logout() {
    if (!window.confirm(t.confirmLogout)) return;
    call("logout").then(tick, ignore);
  }

  function switchAutostart() {
    call("set_autostart", { on: el.autostart.checked }).catch(() => {
      el.autostart.checked = !el.autostart.checked;
    });
  }

  document.documentElement.lang = lang;
  for (const node of document.querySelectorAll("[data-t]")) {
    node.textContent = lookup(t, node.dataset.t) ?? "";
  }
  el.name.value = DEFAULT_NAME[lang];

  el.connectBtn.addEventListener("click", connect);
  el.openBtn.addEventListener("click", () => {
    call("open_verify").catch(ignore);
  });
  el.cancelBtn.addEventListener("click", () => {
    call("cancel_pairing").then(tick, ignore);
  });
  el.pauseBtn.addEventListener("click", togglePause);
  el.logoutBtn.addEventListener("click", logout);
  el.autostart.addEventListener("change", switchAutostart);

  call("settings").then((settings) => {
    el.autostart.checked = settings?.autostart === true;
  }, ignore);

  tick();
  setInterval(tick, TICK_MS);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") tick();
    pulse();
  });
})();
