// Browser tests of the main page's safeguards, in a real Chromium against the
// real kvx41 web service on loopback: words never shown under the wrong mode
// or beside another tab's identity, QR codes that decode at every length and
// pixel ratio, the warning where the terminal would derive other words, the
// Hide control, failures shown where the user looks, no caching of what the
// page carries, large cookie headers, and glyphs from the page's own fonts.

import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import jsQR from "jsqr";
import { PNG } from "pngjs";
import {
  WIDE, cardWords, closePage, expectedIdentity, expectedWallet, generate, onHome, openPage, pauseSoon, readAllWords,
  run, setUp, tearDown,
} from "./kvxpage.mjs";

before(setUp);
after(tearDown);

// A promise the test resolves by hand: holds a request until released.
function latch() {
  let release;
  const done = new Promise((r) => { release = r; });
  return { done, release };
}

async function setIndex(page, value) {
  const before = await page.textContent("#identityBody");
  await page.fill("#identityIndex", value);
  await page.press("#identityIndex", "Enter");
  await page.waitForFunction((b) => document.getElementById("identityBody").textContent !== b, before);
}

// The identity fields the page shows, keyed like the service's record.
async function shownIdentity(page) {
  const lines = (await page.textContent("#identityBody")).split("\n");
  const keys = lines.length === 6
    ? ["full_name", "user_identity", "fingerprint", "full_fp", "first_name", "last_name"]
    : ["full_name", "user_identity", "fingerprint", "full_fp"];
  // Labels are padded to 22 characters, an emoji counting as one.
  return Object.fromEntries(keys.map((k, i) => [k, Array.from(lines[i]).slice(22).join("")]));
}

function pick(record, keys) {
  return Object.fromEntries(keys.map((k) => [k, record[k]]));
}

describe("mode", () => {
  test("the mode cannot change while a derivation runs; the words keep their mode's labels", async () => {
    const secret = "correct horse battery";
    const page = await openPage();
    const held = latch();
    const reached = latch();
    await page.route("**/api/generate-with-proof*", async (route) => {
      reached.release();
      await held.done;
      await route.continue();
    });
    await page.fill("#secret", secret);
    await page.click("#generateBtn");
    await reached.done;                       // the wallet request is on its way, and held
    assert.ok(await page.isDisabled("#modeBip"));
    // What a click on the other tab does at this moment (the user's click lands on a
    // disabled button, a script's click as well).
    await page.evaluate(() => document.getElementById("modeBip").click());
    await page.locator("#modeBip").click({ force: true });
    held.release();
    await page.waitForSelector("#mnemonicPage:not(.hidden)", { timeout: 60000 });

    assert.equal(await page.getAttribute("#modeKvx", "aria-selected"), "true");
    assert.equal(await page.getAttribute("#modeBip", "aria-selected"), "false");
    assert.deepEqual(await readAllWords(page), expectedWallet(secret, "", 0, 27));
    await page.click("#identityBtn");
    assert.equal(await page.textContent("#identityBtn"), "SWITCH TO KVX MAIN");
    assert.ok(await page.isEnabled("#modeBip"), "the tabs are free again");
    await page.click("#modeBip");
    assert.ok(await onHome(page));
    await closePage(page);
  });
});

describe("identity", () => {
  test("two tabs with different secrets each keep their own identities", async () => {
    const context = await run.browser.newContext({ viewport: WIDE });
    const open = async () => {
      const page = await context.newPage();
      await page.clock.install();
      await page.goto(run.service.url);
      // No inactivity clear while the other tab works, however slow the machine.
      await pauseSoon(page);
      return page;
    };
    const a = await open();
    const b = await open();
    const A = { secret: "first tab secret", passphrase: "a", mode: 0, count: 9 };
    const B = { secret: "second tab secret", passphrase: "b", mode: 0, count: 9 };
    await generate(a, A);
    await generate(b, B);                     // B's base mnemonic is stored after A's
    for (const [page, c] of [[a, A], [b, B], [a, A]]) {
      await page.bringToFront();
      if (!(await page.isVisible("#identityBox"))) await page.click("#identityBtn");
      for (const index of [1000, 7]) {
        await setIndex(page, String(index));
        const shown = await shownIdentity(page);
        assert.deepEqual(shown, pick(expectedIdentity(c.secret, c.passphrase, index), Object.keys(shown)),
          `${c.secret} #${index}`);
      }
      assert.deepEqual(await cardWords(page), expectedWallet(c.secret, c.passphrase, 0, 9).slice(0, 3));
    }
    await context.close();
  });

  test("a failed identity load is reported beside the identity button", async () => {
    const page = await openPage();
    // The network drops the identity request: the wallet is shown, the identity is not.
    await page.route("**/api/identity/from-mnemonic*", (route) => route.abort("connectionreset"));
    await generate(page, { secret: "correct horse battery", mode: 0, count: 9 });
    await page.click("#identityBtn");
    assert.ok(await page.isVisible("#mnStatus"));
    assert.match(await page.textContent("#mnStatus"), /^✕ Identity could not be loaded: .+ - go back and generate again$/);
    assert.equal(await page.textContent("#identityBtn"), "SWITCH TO IDENTITY");
    assert.ok(!(await page.isVisible("#identityBox")));
    await closePage(page);
  });
});

describe("Hide", () => {
  test("hides a shown identity box, shows a loaded identity, else masks, else resets", async () => {
    const page = await openPage({ viewport: { width: 375, height: 800 } });
    const box = () => page.isVisible("#identityBox");
    const label = () => page.textContent("#pwHide");
    await generate(page, { secret: "correct horse battery", passphrase: "hide", mode: 0, count: 9 });

    // Outside identity mode, with an identity loaded: the button shows it, then hides it.
    assert.equal(await label(), "Show Identity");
    await page.click("#pwHide");
    assert.ok(await box());
    assert.equal(await label(), "Hide");
    await page.click("#pwHide");
    assert.ok(!(await box()));

    // In identity mode the box does not cover the button: a real click reaches it.
    await page.click("#identityBtn");
    assert.ok(await box());
    assert.equal(await label(), "Hide");
    await page.click("#pwHide");
    assert.ok(!(await box()));
    assert.equal(await label(), "Show Identity");
    await page.click("#pwHide");
    assert.ok(await box());

    // A password opened beside the identity hides the box; the next click shows it again.
    await page.click("#pwGenerate");
    assert.ok(!(await box()));
    await page.click("#pwValue");
    await page.click("#pwHide");
    assert.ok(await box());
    assert.ok(await page.isVisible("#pwOutput"), "the password stays");
    await closePage(page);
  });

  test("without an identity: masks a revealed password, then puts it away", async () => {
    const page = await openPage();
    await page.route("**/api/get-base-mnemonic-with-proof*", (route) => route.abort("connectionreset"));
    await generate(page, { secret: "correct horse battery", passphrase: "hide", mode: 0, count: 9 });
    await page.click("#pwGenerate");
    await page.click("#pwValue");
    assert.ok(!(await page.textContent("#pwValue")).includes("•"), "revealed");
    await page.click("#pwHide");
    assert.match(await page.textContent("#pwValue"), /^•+/);
    assert.ok(await page.isVisible("#pwOutput"));
    await page.click("#pwHide");
    assert.ok(!(await page.isVisible("#pwOutput")));
    assert.ok(!(await page.isVisible("#identityBox")));
    await closePage(page);
  });
});

describe("terminal differences", () => {
  test("a warning where the terminal derives other words; none for plain ASCII", async () => {
    const cases = [
      // [secret, passphrase, warning pattern or null, page accepts]
      ["correct horse battery", "plain", null, true],
      ["Grüße aus Köln", "", /NFKD/, true],
      ["correct horse battery", "naïve", /NFKD/, true],
      ["ﬁsh and chips", "", /NFKD/, true],
      ["ééééééé", "", /terminal accepts this secret/, false],
      ["12345678", "", /terminal refuses this secret/, true],
    ];
    const page = await openPage();
    for (const [secret, passphrase, warning, accepted] of cases) {
      await page.fill("#secret", secret);
      await page.fill("#passphrase", passphrase);
      const home = await page.isVisible("#homeCompat") ? await page.textContent("#homeCompat") : null;
      if (warning) assert.match(home || "", warning, secret);
      else assert.equal(home, null, secret);
      if (!accepted) continue;
      await page.click("#generateBtn");
      await page.waitForSelector("#mnemonicPage:not(.hidden)", { timeout: 60000 });
      // The words page keeps the warning in view.
      const words = await page.isVisible("#mnCompat") ? await page.textContent("#mnCompat") : null;
      assert.equal(words, home, secret);
      // The page's own derivation is unchanged: the text as typed.
      assert.deepEqual(await cardWords(page), expectedWallet(secret, passphrase, 0, 27).slice(0, 3), secret);
      await page.click("#exitBtn");
      assert.ok(!(await page.isVisible("#homeCompat")), "cleared with the fields");
    }
    await closePage(page);
  });
});

describe("QR code", () => {
  // Reads the code from a screenshot of the drawn area, quiet zone included.
  async function decodeShown(page) {
    const png = PNG.sync.read(await page.locator("#qrArea").screenshot());
    const code = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
    return code && code.data;
  }

  for (const viewport of [{ width: 375, height: 812 }, { width: 1440, height: 900 }]) {
    for (const ratio of [1, 2, 3]) {
      test(`27, 54 and 99 words decode at ${viewport.width} px, pixel ratio ${ratio}`, async () => {
        const page = await openPage({ viewport, deviceScaleFactor: ratio });
        for (const count of [27, 54, 99]) {
          const secret = `qr secret ${count}`;
          await generate(page, { secret, mode: 0, count });
          await page.click("#sideTabQr");
          await page.click("#qrUnderstand");
          await page.click("#qrArea");           // lift the cover
          const canvas = await page.waitForSelector("#qrCode canvas");
          const geometry = await canvas.evaluate((c) => ({
            device: c.width, css: c.getBoundingClientRect().width, ratio: window.devicePixelRatio,
          }));
          // One canvas pixel per device pixel: nothing is resampled.
          assert.equal(geometry.css * geometry.ratio, geometry.device, JSON.stringify(geometry));
          assert.ok(geometry.css <= viewport.width - 40, `fits the screen: ${geometry.css}`);
          assert.equal(await decodeShown(page), expectedWallet(secret, "", 0, count).join(" "),
            `${count} words`);
          await page.click("#exitBtn");
        }
        // Nothing sticks out sideways.
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
        await closePage(page);
      });
    }
  }

  test("modules are whole device pixels with a 4-module quiet zone; long codes grow", async () => {
    const page = await openPage({ viewport: { width: 375, height: 812 }, deviceScaleFactor: 2 });
    const sizes = {};
    for (const count of [27, 99]) {
      await generate(page, { secret: "quiet zone", mode: 0, count });
      await page.click("#sideTabQr");
      await page.click("#qrUnderstand");
      const canvas = await page.waitForSelector("#qrCode canvas");
      // Scan the drawn pixels: the first dark pixel of the top-left finder
      // pattern lies 4 modules in, and the finder is 7 modules wide.
      sizes[count] = await canvas.evaluate((c) => {
        const ctx = c.getContext("2d");
        const data = ctx.getImageData(0, 0, c.width, c.height).data;
        const dark = (x, y) => data[4 * (y * c.width + x)] < 128;
        let first = 0;
        while (!dark(first, first)) first++;
        let end = first;
        while (dark(end, first)) end++;
        const module = (end - first) / 7;
        return { module, quiet: first / module, modules: c.width / module, css: c.getBoundingClientRect().width };
      });
      await page.click("#exitBtn");
    }
    for (const [count, s] of Object.entries(sizes)) {
      assert.ok(Number.isInteger(s.module), `${count}: ${s.module} device pixels per module`);
      assert.equal(s.quiet, 4, `${count}: quiet zone`);
      assert.ok(s.module / 2 >= 2, `${count}: at least 2 CSS pixels per module`);
    }
    assert.ok(sizes[99].css > 108, "a long code grows past the compact size");
    await closePage(page);
  });
});

describe("what the page carries", () => {
  test("no caching of the page or its answers; secret fields ask for no saving", async () => {
    const page = await openPage();
    const answers = [];
    page.on("response", (r) => {
      if (new URL(r.url()).pathname.startsWith("/api/")) answers.push(r);
    });
    const nav = await page.goto(run.service.url);
    assert.equal(nav.headers()["cache-control"], "no-store");
    await generate(page, { secret: "correct horse battery", mode: 0, count: 9 });
    await page.click("#identityBtn");
    assert.deepEqual([...new Set(answers.map((r) => new URL(r.url()).pathname))].sort(),
      ["/api/generate-with-proof", "/api/get-base-mnemonic-with-proof", "/api/identity/from-mnemonic"]);
    for (const r of answers) assert.equal(r.headers()["cache-control"], "no-store", r.url());

    for (const id of ["secret", "passphrase"]) {
      const attrs = await page.$eval(`#${id}`, (n) => ({
        autocomplete: n.getAttribute("autocomplete"), form: n.form, lp: n.getAttribute("data-lpignore"),
        op: n.getAttribute("data-1p-ignore"), bw: n.getAttribute("data-bwignore"),
      }));
      assert.deepEqual(attrs, { autocomplete: "off", form: null, lp: "true", op: "true", bw: "true" }, id);
    }
    await closePage(page);
  });

  test("other local apps' cookies (20 KiB of them) do not stop the page", async () => {
    const context = await run.browser.newContext({ viewport: WIDE });
    // Cookies ignore the port: these would come from any app on 127.0.0.1.
    await context.addCookies(Array.from({ length: 6 }, (_, i) => ({
      name: `other_app_${i}`, value: "v".repeat(3500), domain: "127.0.0.1", path: "/",
    })));
    const page = await context.newPage();
    const statuses = [];
    const cookieSizes = [];
    page.on("response", async (r) => {
      statuses.push(r.status());
      cookieSizes.push(((await r.request().allHeaders()).cookie || "").length);
    });
    await page.goto(run.service.url);
    await generate(page, { secret: "correct horse battery", mode: 0, count: 9 });
    assert.deepEqual(await cardWords(page), expectedWallet("correct horse battery", "", 0, 9).slice(0, 3));
    assert.ok(statuses.length > 0 && statuses.every((s) => s === 200), JSON.stringify(statuses));
    assert.ok(Math.min(...cookieSizes) > 20 * 1024, `cookie headers of ${Math.min(...cookieSizes)} bytes`);
    await context.close();
  });
});

describe("glyphs", () => {
  test("every symbol and emoji on the page is drawn with the page's own fonts", async () => {
    const page = await openPage({ clock: true });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    // The fonts that drew each element's text, as the browser reports them.
    const fontsOf = async (selector) => {
      await page.evaluate(() => document.fonts.ready);
      const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
      const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector });
      assert.ok(nodeIds.length > 0, selector);
      const used = [];
      for (const nodeId of nodeIds) {
        const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
        used.push(...fonts);
      }
      return used;
    };
    const check = async (selector, text) => {
      if (text !== undefined) assert.ok((await page.textContent(selector)).includes(text), `${selector} shows ${text}`);
      // Until a face has loaded the browser draws with a system font: have the
      // faces for this text loaded first, then lay the page out again.
      await page.evaluate(async (sel) => {
        const text = document.querySelector(sel).textContent;
        await Promise.all(['"KVX Symbols"', '"KVX Emoji"'].map((f) => document.fonts.load(`14px ${f}`, text)));
        return document.body.offsetHeight;
      }, selector);
      const used = await fontsOf(selector);
      const foreign = used.filter((f) => !f.isCustomFont);
      assert.deepEqual(foreign, [], `${selector}: ${JSON.stringify(used)}`);
    };

    await check(".info summary", "🔐");
    await page.fill("#secret", "short");
    await page.click("#generateBtn");
    await check("#homeStatus", "⚠");
    await page.fill("#secret", "Grüße aus Köln");
    await check("#homeCompat", "⚠");
    await generate(page, { secret: "correct horse battery", mode: 0, count: 9 });
    await check("#backBtn", "←");
    await page.click("#pwGenerate");
    await check(".pw-caption", "→");
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: run.service.origin });
    await page.click("#pwCopy");
    await page.waitForFunction(() => document.getElementById("pwCopy").textContent.startsWith("✓"));
    await check("#pwCopy", "✓");
    await page.click("#identityBtn");
    await check("#identityBody", "📛");
    await setIndex(page, "1000");
    await check("#identityBody", "📟");
    await page.click("#identityBtn");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await check("#overviewLabel", "✅");

    // A service error: a word count the page never offers, refused by the engine.
    await page.click("#exitBtn");
    await page.click("#modeBip");
    await page.evaluate(() => {
      const s = document.getElementById("wordCount");
      s.add(new Option("18", "18"));
      s.value = "18";
    });
    await page.fill("#secret", "correct horse battery");
    await page.click("#generateBtn");
    await page.waitForFunction(() => document.getElementById("homeStatus").textContent.startsWith("✕"), null,
      { timeout: 60000 });
    await check("#homeStatus", "✕");

    // The inactivity clear.
    await generate(page, { secret: "correct horse battery", mode: 0, count: 9 });
    await pauseSoon(page);
    await page.clock.runFor(28000);
    await check("#homeStatus", "⏱");
    await closePage(page, ["500 /api/generate-with-proof"]);
  });
});
