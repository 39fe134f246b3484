// End-to-end tests of the main page in a real Chromium against the real
// kvx41 web service on loopback (helpers and independent derivations in
// kvxpage.mjs).

import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import jsQR from "jsqr";
import { PNG } from "pngjs";
import {
  NARROW, SCREEN_DIR, WIDE, cardWords, closePage, expectedIdentity, expectedPassword, expectedWallet,
  generate, onHome, openPage, pauseSoon, proof, readAllWords, run, setUp, tearDown,
} from "./kvxpage.mjs";

before(setUp);
after(tearDown);

// ---- tests ------------------------------------------------------------------------------

describe("wallet", () => {
  test("the words shown equal the service's and an independent derivation", async () => {
    const cases = [
      { secret: "Grüße aus Köln — ключ 秘密", passphrase: "pässwörd ✓", mode: 0, count: 27 },
      { secret: "correct horse battery", passphrase: "", mode: 0, count: 9 },
      { secret: "Grüße aus Köln — ключ 秘密", passphrase: "pässwörd ✓", mode: 1, count: 24 },
      { secret: "correct horse battery", passphrase: "extra", mode: 1, count: 12 },
    ];
    const page = await openPage();
    for (const c of cases) {
      await generate(page, c);
      const shown = await readAllWords(page);
      const expected = expectedWallet(c.secret, c.passphrase, c.mode, c.count);
      assert.deepEqual(shown, expected, JSON.stringify(c));
      const api = await run.service.api("/api/generate-with-proof", {
        proof: proof(c.secret, c.passphrase, "wallet").toString("hex"), mode: c.mode, wordCount: c.count,
      });
      assert.equal(api.result, expected.join(" "));
      // The secret field is emptied once the words are shown.
      assert.equal(await page.inputValue("#secret"), "");
      await page.click("#exitBtn");
    }
    await closePage(page);
  });

  test("the secret is trimmed and must keep 8 characters", async () => {
    const page = await openPage();
    await page.fill("#secret", "  abcdefg \t ");
    await page.click("#generateBtn");
    assert.equal(await page.textContent("#homeStatus"), "⚠ Secret must be 8+ characters");
    assert.ok(await onHome(page));
    assert.equal(await page.inputValue("#secret"), "  abcdefg \t ", "a refused secret stays in its field");

    await generate(page, { secret: "  abcdefgh ", mode: 1, count: 12 });
    assert.deepEqual(await readAllWords(page), expectedWallet("abcdefgh", "", 1, 12));
    await closePage(page);
  });

  test("a service error is shown with its text", async () => {
    const page = await openPage();
    await page.click("#modeBip");
    // A count the page never offers reaches the engine, which refuses it.
    await page.evaluate(() => {
      const s = document.getElementById("wordCount");
      s.add(new Option("18", "18"));
      s.value = "18";
    });
    await page.fill("#secret", "correct horse battery");
    await page.click("#generateBtn");
    await page.waitForFunction(() => document.getElementById("homeStatus").textContent !== "", null, { timeout: 60000 });
    assert.equal(await page.textContent("#homeStatus"), "✕ invalid BIP39 word count: 18 (must be 12 or 24)");
    assert.equal(await page.textContent("#generateBtn"), "Generate Mnemonic");
    assert.ok(await page.isEnabled("#generateBtn"));
    assert.ok(await onHome(page));
    await closePage(page, ["500 /api/generate-with-proof"]);
  });
});

describe("navigation", () => {
  test("batches: buttons, keys, labels and the dot window", async () => {
    const page = await openPage();
    await generate(page, { secret: "correct horse battery", passphrase: "nav", mode: 0, count: 99 });
    const all = expectedWallet("correct horse battery", "nav", 0, 99);
    const at = async () => ({
      pill: await page.textContent("#batchPill"),
      label: await page.textContent("#overviewLabel"),
      words: await cardWords(page),
      nums: await page.$$eval("#wordCards .word-num", (n) => n.map((x) => x.textContent)),
    });
    assert.deepEqual(await at(), { pill: "Batch 1 / 33", label: "WORDS 1-3 of 99", words: all.slice(0, 3), nums: ["01", "02", "03"] });
    assert.ok(await page.isDisabled("#prevBtn"));

    for (const [key, batch] of [["ArrowRight", 1], ["ArrowDown", 2], ["ArrowUp", 1], ["ArrowLeft", 0], ["ArrowLeft", 0]]) {
      await page.keyboard.press(key);
      assert.equal(await page.textContent("#batchPill"), `Batch ${batch + 1} / 33`, key);
    }
    for (let i = 0; i < 5; i++) await page.click("#nextBtn");
    assert.deepEqual(await at(), { pill: "Batch 6 / 33", label: "WORDS 16-18 of 99", words: all.slice(15, 18), nums: ["16", "17", "18"] });

    // The dot window: 6 groups when wide, 3 when narrow, the current group in it.
    const dots = () => page.$$eval("#dots .dot-group", (groups) => groups.map((g) => ({
      current: g.classList.contains("current"),
      dots: [...g.children].map((d) => d.textContent + (d.classList.contains("active") ? "*" : d.classList.contains("done") ? "+" : "")),
    })));
    const wide = await dots();
    assert.equal(wide.length, 6);
    assert.deepEqual(wide.find((g) => g.current).dots, ["16*", "17*", "18*"]);
    assert.deepEqual(wide[0].dots, ["7+", "8+", "9+"]);
    await page.setViewportSize(NARROW);
    const narrow = await dots();
    assert.equal(narrow.length, 3);
    assert.deepEqual(narrow.map((g) => g.current), [false, true, false]);

    // The last batch: the label changes and the next button stops.
    for (let i = 0; i < 40; i++) await page.keyboard.press("ArrowRight");
    assert.deepEqual(await at(), { pill: "Batch 33 / 33", label: "✅ ALL 99 WORDS SHOWN", words: all.slice(96), nums: ["97", "98", "99"] });
    assert.ok(await page.isDisabled("#nextBtn"));
    const last = await dots();
    assert.deepEqual(last.map((g) => g.current), [false, false, true]);
    await closePage(page);
  });

  test("every way back home clears the words and both fields", async () => {
    const page = await openPage();
    const ways = {
      "the other mode tab": () => page.click("#modeBip"),
      "the same mode tab": () => page.click("#modeKvx"),
      "the back button": () => page.click("#backBtn"),
      "EXIT": () => page.click("#exitBtn"),
      "Escape": () => page.keyboard.press("Escape"),
    };
    for (const [name, act] of Object.entries(ways)) {
      await generate(page, { secret: "correct horse battery", passphrase: "kept until home", mode: 0, count: 9 });
      await page.click("#pwGenerate");
      await act();
      assert.ok(await onHome(page), name);
      assert.equal(await page.inputValue("#secret"), "", name);
      assert.equal(await page.inputValue("#passphrase"), "", name);
      assert.equal(await page.$$eval("#wordCards > *", (n) => n.length), 0, name);
      assert.equal(await page.textContent("#pwValue"), "", name);
    }
    // The mode tab also changed the offered word counts.
    await page.click("#modeBip");
    assert.deepEqual(await page.$$eval("#wordCount option", (o) => o.map((x) => x.value)), ["12", "24"]);
    assert.equal(await page.inputValue("#wordCount"), "24");
    await page.click("#modeKvx");
    assert.equal(await page.inputValue("#wordCount"), "27");
    await closePage(page);
  });

  test("27 seconds without interaction clear the page; revealing does not extend it", async () => {
    const page = await openPage({ clock: true });
    await generate(page, { secret: "correct horse battery", passphrase: "timer", mode: 0, count: 27 });
    // From here on only runFor moves the page's time, whatever the machine's
    // load; a batch change starts the 27 seconds at a known moment.
    await pauseSoon(page);
    await page.keyboard.press("ArrowRight");
    await page.clock.runFor(25000);
    assert.ok(await page.isVisible("#mnemonicPage"), "still shown before 27 s");
    await page.keyboard.press("ArrowRight");         // a batch change restarts the time
    await page.clock.runFor(25000);
    assert.ok(await page.isVisible("#mnemonicPage"), "a batch change restarted the timer");
    await page.click("#pwGenerate");                 // generating a password restarts it too
    await page.clock.runFor(25000);
    await page.click("#pwEye");                      // revealing does not
    await page.clock.runFor(3000);
    assert.ok(await onHome(page), "cleared 27 s after the last counted interaction");
    assert.equal(await page.textContent("#homeStatus"), "⏱ Auto-cleared for security");
    assert.equal(await page.inputValue("#passphrase"), "");
    assert.equal(await page.$$eval("#wordCards > *", (n) => n.length), 0);
    await page.clock.runFor(10500);
    assert.equal(await page.textContent("#homeStatus"), "");
    await closePage(page);
  });
});

describe("identity view", () => {
  test("index field, kinds and values", async () => {
    const secret = "Grüße aus Köln — ключ 秘密";
    const passphrase = "id";
    const page = await openPage();
    await generate(page, { secret, passphrase, mode: 0, count: 9 });
    await page.click("#identityBtn");
    assert.equal(await page.textContent("#identityBtn"), "SWITCH TO KVX MAIN");
    assert.ok(await page.isVisible("#identityBox"));
    assert.match(await page.textContent("#panelTitle"), /^GENERATE: IDENTITY \| PASSWORD \| QR CODE \[USERID #001 loaded\]$/);

    const setIndex = async (value) => {
      const before = await page.textContent("#identityBody");
      await page.fill("#identityIndex", value);
      await page.press("#identityIndex", "Enter");
      await page.waitForFunction((b) => document.getElementById("identityBody").textContent !== b, before);
      return { index: await page.inputValue("#identityIndex"), kind: await page.textContent("#identityKind") };
    };
    const table = [
      ["999", "999", "USERID 999"],
      ["1000", "1000", "DEVICEID 0001000"],
      ["0", "1", "USERID 001"],
      ["12345678", "9999999", "DEVICEID 9999999"],
      ["letters", "1", "USERID 001"],
    ];
    for (const [typed, index, kind] of table) {
      assert.deepEqual(await setIndex(typed), { index, kind }, typed);
    }

    const lines = async () => (await page.textContent("#identityBody")).split("\n");
    const pad = (label) => label + " ".repeat(22 - [...label].length);

    await setIndex("999");
    const user = expectedIdentity(secret, passphrase, 999);
    assert.equal(await page.textContent("#identityMode"), "[KVX41]");
    assert.deepEqual(await lines(), [
      pad("📛 Full Name:") + user.full_name, pad("🆔 User Identity:") + user.user_identity,
      pad("🔍 Fingerprint:") + user.fingerprint, pad("🔐 Full Fingerprint:") + user.full_fp,
      pad("👤 First Name:") + user.first_name, pad("👥 Last Name:") + user.last_name,
    ]);

    await setIndex("1000");
    const dev = expectedIdentity(secret, passphrase, 1000);
    assert.deepEqual(await lines(), [
      pad("📟 Device Name:") + dev.full_name, pad("🌐 Device FQDN:") + dev.user_identity,
      pad("🔍 Fingerprint:") + dev.fingerprint, pad("🔐 Full Fingerprint:") + dev.full_fp,
    ]);

    // Leaving identity mode returns to the wallet's first batch.
    await page.click("#nextBtn");
    await page.click("#identityBtn");
    assert.equal(await page.textContent("#identityBtn"), "SWITCH TO IDENTITY");
    assert.ok(!(await page.isVisible("#identityBox")));
    assert.equal(await page.textContent("#batchPill"), "Batch 1 / 3");
    assert.deepEqual(await cardWords(page), expectedWallet(secret, passphrase, 0, 9).slice(0, 3));
    await closePage(page);
  });
});

describe("batch password", () => {
  test("equals the independent generator, is stable and masked until revealed", async () => {
    const secret = "correct horse battery";
    const passphrase = "pw ✓";
    const words = expectedWallet(secret, passphrase, 0, 27);
    const cases = [
      { length: 8, strength: "Fair", level: "2" },
      { length: 12, strength: "Good", level: "3" },
      { length: 16, strength: "Strong", level: "4" },
      { length: 20, strength: "Very strong", level: "5" },
      { length: 64, strength: "Very strong", level: "5" },
    ];
    const reveal = async (page, batch, c) => {
      await page.selectOption("#pwLength", String(c.length));
      await page.click("#pwGenerate");
      const masked = "•".repeat(Math.min(c.length, 20)) + (c.length > 20 ? "…" : "");
      assert.equal(await page.textContent("#pwValue"), masked);
      assert.equal(await page.textContent("#pwStrengthLabel"), c.strength);
      assert.equal(await page.getAttribute("#pwStrength", "data-level"), c.level);
      await page.click("#pwValue");
      const value = await page.textContent("#pwValue");
      assert.equal(value, expectedPassword(words.slice(3 * batch, 3 * batch + 3), passphrase, c.length), `${c.length}`);
      await page.click("#pwValue");
      assert.equal(await page.textContent("#pwValue"), masked, "a second click masks it again");
      return value;
    };

    const first = await openPage();
    await generate(first, { secret, passphrase, mode: 0, count: 27 });
    const seen = [];
    for (const c of cases) seen.push(await reveal(first, 0, c));
    await first.click("#nextBtn");
    assert.ok(!(await first.isVisible("#pwOutput")), "a batch change puts the password away");
    await reveal(first, 1, cases[3]);
    await closePage(first);

    // A fresh page with the same words and passphrase gives the same passwords.
    const second = await openPage({ viewport: NARROW });
    await generate(second, { secret, passphrase, mode: 0, count: 27 });
    for (const [i, c] of cases.entries()) assert.equal(await reveal(second, 0, c), seen[i]);
    await closePage(second);
  });
});

describe("QR code", () => {
  test("warning first, then a code that decodes to the whole mnemonic; copy", async () => {
    const secret = "correct horse battery";
    const words = expectedWallet(secret, "qr", 0, 27);
    const page = await openPage({ deviceScaleFactor: 2 });
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: run.service.origin });
    await generate(page, { secret, passphrase: "qr", mode: 0, count: 27 });
    await page.click("#sideTabQr");
    assert.ok(await page.isVisible("#qrWarning"));
    assert.equal(await page.textContent("#qrWarning strong"), "KEEP THIS PRIVATE");
    await page.click("#qrUnderstand");
    assert.ok(!(await page.isVisible("#qrWarning")));
    assert.ok(await page.isVisible("#qrCover"), "the code starts covered");
    await page.click("#qrArea");
    assert.ok(!(await page.isVisible("#qrCover")));

    const canvas = await page.waitForSelector("#qrCode canvas");
    const attrs = await canvas.evaluate((c) => ({
      draggable: c.getAttribute("draggable"), title: c.hasAttribute("title"), alt: c.hasAttribute("alt"),
      pointer: getComputedStyle(c).pointerEvents,
    }));
    assert.deepEqual(attrs, { draggable: "false", title: false, alt: false, pointer: "none" });
    const png = PNG.sync.read(await canvas.screenshot());
    const code = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
    assert.ok(code, "the screenshot holds a readable QR code");
    assert.equal(code.data, words.join(" "));

    // HIDE puts the warning up until it is clicked; the code is covered again then.
    await page.click("#qrHide");
    assert.ok(await page.isVisible("#qrWarning"));
    await page.click("#qrWarning p");
    assert.ok(!(await page.isVisible("#qrWarning")));
    assert.ok(await page.isVisible("#qrCover"));

    await page.click("#qrCopy");
    await page.waitForFunction(() => document.getElementById("qrCopy").textContent === "✓ COPIED!");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), words.join(" "));

    // Leaving the page removes the drawn code.
    await page.click("#exitBtn");
    assert.equal(await page.$$eval("#qrCode *", (n) => n.length), 0);
    await closePage(page);
  });
});

describe("world clocks", () => {
  test("zone times, paging by the timer and by the dots, endless strip", async () => {
    // An hour's jump, however long the page took to load: every interval fires
    // once on the way (the strip advances one page) and is due again a whole
    // period after 12:00:00.
    const page = await openPage({ clock: { time: new Date("2030-01-15T11:00:00Z") } });
    await pauseSoon(page);
    await page.clock.pauseAt(new Date("2030-01-15T12:00:00Z"));
    await page.clock.runFor(1000);
    const times = await page.$$eval("#clockStrip .clock-card", (cards) => {
      const out = {};
      for (const c of cards) out[c.querySelector(".clock-city").textContent] = c.querySelector(".clock-time").textContent;
      return out;
    });
    assert.equal(Object.keys(times).length, 36);
    for (const [city, time] of [["Phnom Penh", "19:00:01"], ["London", "12:00:01"], ["Kolkata", "17:30:01"],
      ["New York", "07:00:01"], ["Honolulu", "02:00:01"], ["Sydney", "23:00:01"]]) {
      assert.equal(times[city], time, city);
    }

    // The page shown: the active dot and the first card in view.
    const view = () => page.evaluate(() => {
      const strip = document.getElementById("clockStrip");
      const left = strip.getBoundingClientRect().left;
      const first = [...strip.children].find((c) => Math.abs(c.getBoundingClientRect().left - left) < 2);
      const dots = [...document.querySelectorAll("#clockDots .clock-dot")];
      return {
        dot: dots.findIndex((d) => d.classList.contains("active")),
        first: first && first.querySelector(".clock-city").textContent,
        // which of the 7 copies of the list is in view
        copy: Math.floor((strip.scrollLeft + 1) / (36 * strip.children[0].getBoundingClientRect().width)),
      };
    });
    // Waits for the smooth scroll to end and the strip to recentre; returns
    // the page time it let pass (at most 3 s, less than any advance interval).
    // Smooth scrolling runs on the browser's real clock, not the page clock:
    // once the page-time budget is spent, keep waiting in real time (a loaded
    // machine may need seconds) without letting more page time pass.
    const settle = async (expect) => {
      const matches = (v) => Object.keys(expect).every((k) => v[k] === expect[k]);
      for (let used = 150; used <= 3000; used += 150) {
        await page.clock.runFor(150);
        if (matches(await view())) return used;
        await new Promise((r) => setTimeout(r, 20));
      }
      for (const giveUp = Date.now() + 10000; Date.now() < giveUp;) {
        if (matches(await view())) return 3000;
        await new Promise((r) => setTimeout(r, 50));
      }
      const v = await view();
      assert.deepEqual(Object.fromEntries(Object.keys(expect).map((k) => [k, v[k]])), expect);
      return 3000;
    };
    await settle({ dot: 1, first: "Taipei" });
    assert.equal(await page.$$eval("#clockDots .clock-dot", (d) => d.length), 6);

    await page.clock.runFor(10000);                      // default: one page every 10 s
    await settle({ dot: 2, first: "Sydney" });
    await page.click("#clockDots .clock-dot:nth-child(6)");
    await settle({ dot: 5, first: "New York" });
    // Past the last page the list starts again, however often it turns.
    await page.selectOption("#clockInterval", "5");
    for (let i = 0, used = 0; i < 7; i++) {
      await page.clock.runFor(5000 - used);             // exactly one advance each time
      used = await settle({ dot: i % 6, first: ["Phnom Penh", "Taipei", "Sydney", "Nairobi", "Paris", "New York"][i % 6] });
    }
    // Scrolled to either end, the strip jumps back to the same place in the middle copy.
    for (const [to, expect] of [["end", { dot: 5, first: "New York", copy: 3 }], ["start", { dot: 0, first: "Phnom Penh", copy: 3 }]]) {
      await page.evaluate((t) => {
        const strip = document.getElementById("clockStrip");
        strip.scrollLeft = t === "end" ? strip.scrollWidth - strip.clientWidth : 0;
      }, to);
      await settle(expect);
    }
    await page.selectOption("#clockInterval", "0");       // Manual
    await page.clock.runFor(60000);
    await settle({ dot: 0, first: "Phnom Penh" });
    await closePage(page);
  });
});

describe("look and origin", () => {
  test("screenshots of home and words, wide and narrow", async () => {
    for (const [name, viewport] of [["wide", WIDE], ["narrow", NARROW]]) {
      const page = await openPage({ viewport });
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(SCREEN_DIR, `home-${name}.png`), fullPage: true });
      await generate(page, { secret: "correct horse battery", passphrase: "look", mode: 0, count: 27 });
      await page.click("#nextBtn");
      await page.click("#pwGenerate");
      await page.screenshot({ path: path.join(SCREEN_DIR, `mnemonic-${name}.png`), fullPage: true });
      await page.click("#identityBtn");
      await page.screenshot({ path: path.join(SCREEN_DIR, `identity-${name}.png`), fullPage: true });
      await page.click("#sideTabQr");
      await page.screenshot({ path: path.join(SCREEN_DIR, `qr-warning-${name}.png`), fullPage: true });
      await page.click("#qrUnderstand");
      await page.click("#qrArea");
      await page.screenshot({ path: path.join(SCREEN_DIR, `qr-${name}.png`), fullPage: true });
      // Nothing sticks out sideways.
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), name);
      await closePage(page);
    }
  });

  test("a whole session asks nothing of any other origin; fonts and QR script are the service's", async () => {
    const page = await openPage();
    await generate(page, { secret: "correct horse battery", passphrase: "origin", mode: 0, count: 9 });
    await page.click("#pwGenerate");
    await page.click("#identityBtn");
    await page.fill("#identityIndex", "1000");
    await page.press("#identityIndex", "Enter");
    await page.waitForFunction(() => document.getElementById("identityKind").textContent === "DEVICEID 0001000");
    await page.click("#identityBtn");
    await page.click("#sideTabQr");
    await page.waitForSelector("#qrCode canvas", { state: "attached" });
    await page.click("#exitBtn");
    const faces = await page.evaluate(() => Promise.all([...document.fonts].map((f) =>
      f.load().then(() => `${f.family} ${f.weight} ${f.status}`, () => `${f.family} ${f.weight} error`))));
    assert.deepEqual(faces.sort(), [
      "IBM Plex Mono 400 loaded", "IBM Plex Mono 600 loaded", "IBM Plex Mono 700 loaded",
      "Syne 600 loaded", "Syne 700 loaded", "Syne 800 loaded",
      "KVX Symbols 400 loaded", "KVX Symbols 400 loaded",
      "KVX Emoji 400 loaded", "KVX Emoji 400 loaded", "KVX Emoji 400 loaded",
    ].sort());
    await closePage(page);

    const paths = new Set(page.kvxRequests.map((u) => new URL(u).pathname));
    for (const p of ["/static/vendor/qrcode.js", "/static/fonts/syne-latin-800-normal.woff2",
      "/api/generate-with-proof", "/api/get-base-mnemonic-with-proof", "/api/identity/from-mnemonic"]) {
      assert.ok(paths.has(p), p);
    }
    // This session and every page of the other tests.
    assert.deepEqual(run.requests.filter((u) => !u.startsWith(run.service.origin + "/")), []);
  });
});

// ---- frozen vectors ---------------------------------------------------------------------

describe("frozen vectors", () => {
  const VECTORS = JSON.parse(fs.readFileSync(path.join(process.env.KVX_SOURCE_DIR, "tests", "vectors.json"), "utf8"));
  const LABELS = {
    "📛 Full Name:": "full_name", "🆔 User Identity:": "user_identity", "📟 Device Name:": "full_name",
    "🌐 Device FQDN:": "user_identity", "🔍 Fingerprint:": "fingerprint", "🔐 Full Fingerprint:": "full_fp",
    "👤 First Name:": "first_name", "👥 Last Name:": "last_name",
  };

  test("wallets as the page derives them", async () => {
    const page = await openPage();
    for (const v of VECTORS.wallets) {
      await generate(page, { secret: v.secret, passphrase: v.passphrase, mode: v.mode === "kvx41" ? 0 : 1, count: v.count });
      assert.equal((await readAllWords(page)).join(" "), v.page, JSON.stringify(v));
      await page.click("#exitBtn");
    }
    await closePage(page);
  });

  test("identities as the page loads them", async () => {
    const page = await openPage();
    for (const v of VECTORS.identities) {
      await generate(page, { secret: v.secret, passphrase: v.passphrase, mode: 0, count: 9 });
      await page.click("#identityBtn");
      const before = await page.textContent("#identityBody");
      await page.fill("#identityIndex", String(v.index));
      await page.press("#identityIndex", "Enter");
      if (v.index !== 1) {
        await page.waitForFunction((b) => document.getElementById("identityBody").textContent !== b, before);
      }
      const shown = {};
      for (const line of (await page.textContent("#identityBody")).split("\n")) {
        const label = Object.keys(LABELS).find((l) => line.startsWith(l));
        if (label) shown[LABELS[label]] = line.slice(label.length).trim();
      }
      // The user form also shows the names on their own.
      const keys = ["full_name", "user_identity", "fingerprint", "full_fp"];
      if (v.index < 1000) keys.push("first_name", "last_name");
      assert.deepEqual(shown, Object.fromEntries(keys.map((k) => [k, v.page[k]])), JSON.stringify(v));
      await page.click("#identityBtn");
      await page.click("#exitBtn");
    }
    await closePage(page);
  });
});
