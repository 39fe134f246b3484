// End-to-end tests of the authentication page in a real Chromium against the
// real kvx41 web service on loopback, with a relying server (a Node HTTP
// listener on loopback) that records the callbacks. The expected approval
// proof and session fingerprint are computed here independently with Node's
// crypto.
//
// Environment: KVX41_BIN (the built kvx41), KVX_SCREENSHOT_DIR (where
// screenshots go; default: a temporary directory).

import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { createHash, pbkdf2Sync } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import { launchChromium, pauseSoon, restartService, SCREEN_DIR, startService } from "./kvxpage.mjs";

const USER = "mira.tonel:oak-ivy-elm.zorv";

// ---- independent derivation ------------------------------------------------------

function expectedApproval(secret, passphrase, user, code) {
  const out = pbkdf2Sync(Buffer.from(secret + passphrase, "utf8"),
    Buffer.from(`KVX-41:${user}:${code}:v1`, "utf8"), 600000, 64, "sha256");
  return {
    proof: out.subarray(0, 32).toString("hex"),
    fingerprint: createHash("sha256").update(out.subarray(32)).digest("hex").slice(0, 16),
  };
}

// ---- the service and the relying server --------------------------------------------

// Records every callback and answers with `answer` (a status code), or, when
// `answer` is null, holds it unanswered until hangUp() closes its connection.
// nextCallback() resolves when the next callback has arrived.
async function startRelyingServer() {
  const rs = { callbacks: [], answer: 200, held: [], waiters: [] };
  rs.nextCallback = () => new Promise((resolve) => rs.waiters.push(resolve));
  rs.hangUp = () => { for (const req of rs.held.splice(0)) req.socket.destroy(); };
  rs.server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => { body += c; });
    req.on("end", () => {
      rs.callbacks.push({ path: req.url, body: JSON.parse(body) });
      if (rs.answer === null) {
        rs.held.push(req);
      } else {
        res.writeHead(rs.answer, { "Content-Length": "0" });
        res.end();
      }
      for (const resolve of rs.waiters.splice(0)) resolve();
    });
  });
  await new Promise((r) => rs.server.listen(0, "127.0.0.1", r));
  rs.addr = `127.0.0.1:${rs.server.address().port}`;
  return rs;
}

// ---- the browser ---------------------------------------------------------------------

let service;
let relying;
let browser;

async function startAuth(username = USER) {
  const { status, body } = await service.call("/api/auth/init", { username, server_addr: relying.addr });
  assert.equal(status, 200);
  return body;
}

// The owner opens the service's access URL in the browser that approves.
async function openAccessURL(context) {
  const page = await context.newPage();
  await page.goto(service.url);
  await page.close();
}

// A browser of the owner's: the access URL opened; with `clock`, the page
// timers run on a clock the test moves.
async function ownerContext({ clock } = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 900 } });
  if (clock) await context.clock.install();
  await openAccessURL(context);
  return context;
}

// Opens the verification URL (in a new owner's browser unless `context` names
// one, or in a stranger's browser, which never opened the access URL, with
// `stranger`); the page records its approve requests and its console texts.
async function openVerifyPage(auth, { clock, context, stranger = false } = {}) {
  if (stranger) context = await browser.newContext({ viewport: { width: 900, height: 900 } });
  const page = await (context || await ownerContext({ clock })).newPage();
  page.kvxApprovals = [];
  page.kvxConsole = [];
  page.kvxErrors = [];
  page.on("request", (r) => {
    if (new URL(r.url()).pathname === "/api/auth/approve") page.kvxApprovals.push(JSON.parse(r.postData()));
  });
  page.on("console", (m) => page.kvxConsole.push(m.text()));
  page.on("pageerror", (e) => page.kvxErrors.push(String(e)));
  await page.goto(auth.verify_url);
  return page;
}

async function statusLine(page) {
  return page.$eval("#status", (el) => ({ text: el.textContent, kind: el.className, shown: getComputedStyle(el).display !== "none" }));
}

before(async () => {
  fs.mkdirSync(SCREEN_DIR, { recursive: true });
  service = await startService();
  relying = await startRelyingServer();
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (relying) await new Promise((r) => relying.server.close(r));
  if (service) await service.stop();
});

describe("authentication page", () => {
  test("derives the approval proof in the page, approves and shows the session fingerprint", async () => {
    relying.answer = 200;
    const secret = "Crème brûlée à 9h";
    const passphrase = "Ǆungla";
    const auth = await startAuth();
    const page = await openVerifyPage(auth);
    assert.equal(await page.textContent("#code"), auth.code);
    assert.equal(await page.textContent("#username"), USER);
    assert.equal(await page.evaluate(() => document.activeElement.id), "secret");

    await page.fill("#secret", secret);
    await page.fill("#passphrase", passphrase);
    await page.press("#passphrase", "Enter");  // the same single approval as a click
    await page.waitForSelector("#status.success", { timeout: 60000 });

    const want = expectedApproval(secret, passphrase, USER, auth.code);
    assert.deepEqual(page.kvxApprovals, [{ code: auth.code, proof: want.proof, username: USER, fingerprint: want.fingerprint }]);
    assert.deepEqual(await statusLine(page), { text: "✅ Authentication successful", kind: "status success", shown: true });
    assert.equal(await page.isHidden("#authForm"), true);
    assert.equal(await page.textContent("#fingerprint"), want.fingerprint);
    assert.match(await page.textContent(".card"), new RegExp(`Session Fingerprint:\\s*${want.fingerprint}`));
    assert.deepEqual(await page.$$eval("#secret, #passphrase", (els) => els.map((e) => e.value)), ["", ""]);
    assert.deepEqual(relying.callbacks.at(-1), {
      path: `/auth-callback/${auth.code}`, body: { code: auth.code, success: true, username: USER },
    });
    await page.screenshot({ path: path.join(SCREEN_DIR, "verify-approved.png") });

    // The console: the load line first, the fingerprint line redacted, never
    // the proof, the secret or the derived key material.
    assert.equal(page.kvxConsole[0], "🚀 VERIFY.JS LOADED - ZERO-KNOWLEDGE MODE ACTIVE");
    assert.ok(page.kvxConsole.includes("🚀 Zero-knowledge script initialized"));
    assert.ok(page.kvxConsole.includes(`✅ Proof derived,...[REDACTED] ${want.fingerprint}`), page.kvxConsole.join("\n"));
    for (const line of page.kvxConsole) {
      assert.ok(!line.includes(want.proof) && !line.includes(secret), line);
    }
    assert.deepEqual(page.kvxErrors, []);
    await page.context().close();
  });

  test("an empty passphrase adds nothing, and a failed callback is reported as pending", async () => {
    relying.answer = 500;
    const auth = await startAuth();
    const page = await openVerifyPage(auth, { clock: true });
    await page.fill("#secret", "correct horse battery");
    await page.click("#submitBtn");
    await page.waitForSelector("#status.success", { timeout: 60000 });
    const want = expectedApproval("correct horse battery", "", USER, auth.code);
    assert.equal(page.kvxApprovals.length, 1);
    assert.equal(page.kvxApprovals[0].proof, want.proof);
    assert.equal((await statusLine(page)).text, "✅ Authentication successful (callback pending)");
    assert.equal(await page.textContent("#fingerprint"), want.fingerprint);
    await page.clock.runFor(400000);  // the countdown stopped with the approval
    assert.equal((await statusLine(page)).text, "✅ Authentication successful (callback pending)");
    const result = await service.call(`/api/auth/result?code=${auth.code}`);
    assert.deepEqual(result.body, { status: "approved", success: true, username: USER });
    await page.context().close();
  });

  test("uses the user name exactly as the service filled it in", async () => {
    relying.answer = 200;
    // Spaces at the start and before the suffix, and capitals: the proof's
    // salt and the request carry them all.
    const user = "  Mira.Tonel:Oak-ivy-elm  .zorv";
    const auth = await startAuth(user);
    const page = await openVerifyPage(auth);
    assert.equal(await page.textContent("#username"), user);
    await page.fill("#secret", "correct horse battery");
    await page.click("#submitBtn");
    await page.waitForSelector("#status.success", { timeout: 60000 });
    const want = expectedApproval("correct horse battery", "", user, auth.code);
    assert.deepEqual(page.kvxApprovals, [{ code: auth.code, proof: want.proof, username: user, fingerprint: want.fingerprint }]);
    assert.equal((await statusLine(page)).text, "✅ Authentication successful");
    assert.deepEqual(relying.callbacks.at(-1).body, { code: auth.code, success: true, username: user });
    await page.context().close();
  });

  // The page's own message, never the browser's bubble: with the bubble the
  // form is not submitted and the status line stays empty.
  for (const [secret, passphrase] of [["", "pp"], ["abcdefg", "pp"]]) {
    test(`a secret of ${secret.length} characters sends nothing and keeps the fields (passphrase "${passphrase}")`, async () => {
      const auth = await startAuth();
      const page = await openVerifyPage(auth);
      await page.fill("#secret", secret);
      await page.fill("#passphrase", passphrase);
      await page.click("#submitBtn");
      assert.deepEqual(await statusLine(page), { text: "Master secret must be at least 8 characters", kind: "status error", shown: true });
      assert.deepEqual(await page.$$eval("#secret, #passphrase", (els) => els.map((e) => e.value)), [secret, passphrase]);
      assert.equal(await page.isEnabled("#submitBtn"), true);
      assert.deepEqual(page.kvxApprovals, []);
      await page.context().close();
    });
  }

  // A code the service no longer holds: its answer is shown, the countdown
  // stops and the form stays disabled, since no retry can succeed.
  const gone = [
    ["in a second tab after the first tab approved", async (auth, context) => {
      relying.answer = 200;
      const first = await openVerifyPage(auth, { context });
      await first.fill("#secret", "correct horse battery");
      await first.click("#submitBtn");
      await first.waitForSelector("#status.success", { timeout: 60000 });
    }],
    ["after the relying server cancelled it", async (auth) => {
      assert.equal((await service.call("/api/auth/cancel", { code: auth.code })).status, 200);
    }],
    ["after the service restarted", async (auth, context) => {
      service = await restartService(service);
      await openAccessURL(context);
    }],
  ];
  for (const [name, makeGone] of gone) {
    test(`a code the service no longer holds, ${name}: its answer, a stopped countdown, a disabled form`, async () => {
      const auth = await startAuth();
      const context = await ownerContext({ clock: true });
      const page = await openVerifyPage(auth, { context });
      await makeGone(auth, context);
      await page.fill("#secret", "correct horse battery");
      await page.click("#submitBtn");
      await page.waitForSelector("#status.error", { timeout: 60000 });
      const ended = {
        text: "❌ Invalid or expired code. This request can no longer be approved: ask the relying server for a new one.",
        kind: "status error", shown: true,
      };
      assert.deepEqual(await statusLine(page), ended);
      assert.equal(page.kvxApprovals.length, 1);
      assert.deepEqual(await page.$$eval("#secret, #passphrase, #submitBtn", (els) => els.map((e) => e.disabled)), [true, true, true]);
      assert.equal(await page.textContent("#timer"), "Ended");
      await page.clock.runFor(400000);  // past the code's lifetime: nothing moves
      assert.equal(await page.textContent("#timer"), "Ended");
      assert.deepEqual(await statusLine(page), ended);
      assert.deepEqual(page.kvxErrors, []);
      await context.close();
    });
  }

  test("a browser without the owner session is refused and nothing reaches the relying server", async () => {
    relying.answer = 200;
    const auth = await startAuth();
    const before = relying.callbacks.length;
    const page = await openVerifyPage(auth, { stranger: true });
    await page.fill("#secret", "correct horse battery");
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/auth/approve");
    await page.click("#submitBtn");
    const response = await answered;
    assert.equal(response.status(), 401);
    assert.deepEqual(await response.json(), { error: "Owner session required" });
    await page.waitForSelector("#status.error", { timeout: 60000 });
    assert.deepEqual(await statusLine(page), {
      text: "❌ Owner session required. In this browser, open the access URL the service printed at start, then approve again.",
      kind: "status error", shown: true,
    });
    assert.equal(await page.isVisible("#authForm"), true);
    assert.equal(await page.isEnabled("#submitBtn"), true);
    assert.equal(relying.callbacks.length, before);
    assert.equal((await service.call(`/api/auth/status?code=${auth.code}`)).body.status, "pending");
    await page.screenshot({ path: path.join(SCREEN_DIR, "verify-stranger.png") });
    await page.context().close();
  });

  test("a cancel while the callback hangs ends in 410 on the page, not in success", async () => {
    relying.answer = null;
    const auth = await startAuth();
    const page = await openVerifyPage(auth);
    await page.fill("#secret", "correct horse battery");
    const arrived = relying.nextCallback();
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/auth/approve");
    await page.click("#submitBtn");
    await arrived;  // the callback is held by the relying server
    assert.equal((await service.call("/api/auth/cancel", { code: auth.code })).status, 200);
    relying.hangUp();
    const response = await answered;
    assert.equal(response.status(), 410);
    assert.deepEqual(await response.json(), { error: "Authentication expired or cancelled" });
    await page.waitForSelector("#status.error", { timeout: 60000 });
    assert.deepEqual(await statusLine(page), {
      text: "❌ Authentication expired or cancelled. This request can no longer be approved: ask the relying server for a new one.",
      kind: "status error", shown: true,
    });
    assert.deepEqual(await page.$$eval("#secret, #passphrase, #submitBtn", (els) => els.map((e) => e.disabled)), [true, true, true]);
    assert.equal(await page.textContent("#timer"), "Ended");
    assert.notEqual(await page.isVisible("#fingerprint"), true);
    relying.answer = 200;
    await page.context().close();
  });

  test("the countdown runs out: Expired, the button disabled, the restart message", async () => {
    const auth = await startAuth();
    const page = await openVerifyPage(auth, { clock: true });
    // Stopped, so that no real second passes between the reads below.
    await pauseSoon(page);
    const start = parseInt(await page.textContent("#timer"), 10);
    assert.ok(start > 200 && start <= 300, String(start));  // seconds left when the page was made
    await page.clock.runFor(1000);
    assert.equal(await page.textContent("#timer"), `${start - 1}s`);
    assert.equal(await page.isHidden("#status"), true);
    await page.clock.runFor((start - 1) * 1000);
    assert.equal(await page.textContent("#timer"), "Expired");
    assert.equal(await page.isDisabled("#submitBtn"), true);
    assert.deepEqual(await statusLine(page), {
      text: "Authentication code expired. Please restart the login process.", kind: "status error", shown: true,
    });
    await page.screenshot({ path: path.join(SCREEN_DIR, "verify-expired.png") });
    await page.context().close();
  });
});
