// Shared pieces of the main-page browser tests: the real kvx41 web service on
// loopback, a real Chromium, page helpers, and the expected mnemonics,
// identities and passwords computed independently with Node's crypto and the
// BIP-39 English list of Debian's python3-mnemonic.
//
// Environment: KVX41_BIN (the built kvx41), KVX_SOURCE_DIR (repository root),
// KVX_SCREENSHOT_DIR (where screenshots go; default: a temporary directory).
//
// A test file calls setUp() in before() and tearDown() in after(); then
// `run.service`, `run.browser` and `run.requests` are the run's own.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash, pbkdf2Sync } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const BIN = process.env.KVX41_BIN;
export const SCREEN_DIR = process.env.KVX_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), "kvx-screens-"));
const ENGLISH = fs.readFileSync("/usr/lib/python3/dist-packages/mnemonic/wordlist/english.txt", "utf8")
  .split("\n").map((w) => w.trim()).filter(Boolean);
export const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%?";
const TOKEN_MARK = "🔐 Access token: ";

// ---- independent derivations ----------------------------------------------------

export function proof(secret, passphrase, purpose) {
  return pbkdf2Sync(Buffer.from(secret + passphrase, "utf8"), Buffer.from(`kvx41-${purpose}-v1`),
    600000, 32, "sha256");
}

export function kvxWords(entropy, n) {
  const x = createHash("shake256", { outputLength: 4 * n }).update(entropy).digest();
  const words = [];
  for (let i = 0; i < n; i++) {
    const e = x.readUInt32BE(4 * i);
    const m = Math.imul(i, 0x9e3779b1) >>> 0;
    words.push(ENGLISH[((e ^ m) >>> 0) % 2048]);
  }
  return words;
}

export function bip39Words(entropy32, n) {
  const ent = entropy32.subarray(0, n === 12 ? 16 : 32);
  const csBits = ent.length / 4;
  const check = createHash("sha256").update(ent).digest()[0];
  let bits = [...ent].map((b) => b.toString(2).padStart(8, "0")).join("");
  bits += check.toString(2).padStart(8, "0").slice(0, csBits);
  const words = [];
  for (let i = 0; i < n; i++) words.push(ENGLISH[parseInt(bits.slice(11 * i, 11 * i + 11), 2)]);
  return words;
}

export function expectedWallet(secret, passphrase, mode, count) {
  const p = proof(secret, passphrase, "wallet");
  return mode === 0 ? kvxWords(p, count) : bip39Words(p, count);
}

function sourceList(name) {
  const root = process.env.KVX_SOURCE_DIR || path.join(path.dirname(new URL(import.meta.url).pathname), "..", "..");
  return fs.readFileSync(path.join(root, "pkg", "shared", "wordlists", name), "utf8").split(/\s+/).filter(Boolean);
}
const FIRST_NAMES = sourceList("firstname.txt");
const LAST_NAMES = sourceList("lastname.txt");

// The identity fields shown for an index, from the base mnemonic of the page's
// base proof: the user form below 1000, the device form from 1000 on.
export function expectedIdentity(secret, passphrase, index) {
  const base = kvxWords(proof(secret, passphrase, "base"), 9).join(" ");
  const h = createHash("sha3-512").update(`${base}|${index}`).digest();
  const u = [];
  for (let k = 0; k < 10; k++) u.push(h.readUInt16BE(2 * k));
  const w = u.map((x) => ENGLISH[x % 2048]);
  if (index < 1000) {
    const first = FIRST_NAMES[u[0] % FIRST_NAMES.length];
    const last = LAST_NAMES[u[1] % LAST_NAMES.length];
    return {
      identity_index: index, first_name: first, last_name: last, full_name: `${first}.${last}`,
      user_identity: `${first.toLowerCase()}.${last.toLowerCase()}:${w[2]}-${w[3]}.zorv`,
      fingerprint: w.slice(2, 4).join("-"), full_fp: w.slice(2, 7).join("-"),
    };
  }
  const first = `${w[0]}-${w[1]}`;
  const last = `${w[2]}-${w[3]}`;
  return {
    identity_index: index, first_name: first, last_name: last, full_name: `${first}.${last}`,
    user_identity: `${w[0]}-${w[1]}.${w[2]}-${w[3]}.zorv`,
    fingerprint: w.slice(4, 8).join("-"), full_fp: w.slice(4, 10).join("-"),
  };
}

export function expectedPassword(words3, passphrase, length) {
  const seed = words3.join("|") + "|" + passphrase;
  let h = 5381n;
  for (let i = 0; i < seed.length; i++) h = ((h * 33n) % 2n ** 32n) ^ BigInt(seed.charCodeAt(i));
  let s = h === 0n ? 1n : h;
  let out = "";
  for (let i = 0; i < length; i++) {
    s = (s * 1664525n + 1013904223n) % 2n ** 32n;
    out += ALPHABET[Number(s % BigInt(ALPHABET.length))];
  }
  return out;
}

// ---- the service -------------------------------------------------------------------

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A fresh service on a free port, or on `port` (the address a restarted
// service keeps, so that pages opened before the restart reach the new one).
export async function startService({ port: wanted } = {}) {
  assert.ok(BIN, "KVX41_BIN must name the kvx41 executable");
  const workdir = fs.mkdtempSync(path.join(os.tmpdir(), "kvx-browser-"));
  const port = wanted || await freePort();
  const proc = spawn(BIN, ["--web", "internal", "--listen", `127.0.0.1:${port}`], {
    cwd: workdir, stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, TERM: "dumb" },
  });
  let stderr = "";
  proc.stdout.resume();
  const token = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no access token within 60 s:\n" + stderr)), 60000);
    proc.stderr.on("data", (chunk) => {
      stderr += chunk.toString("utf8");
      const at = stderr.indexOf(TOKEN_MARK);
      if (at >= 0) {
        const end = stderr.indexOf("\n", at);
        if (end > 0) {
          clearTimeout(timer);
          resolve(stderr.slice(at + TOKEN_MARK.length, end).trim());
        }
      }
    });
    proc.on("exit", (code) => reject(new Error(`kvx41 ended with ${code}:\n${stderr}`)));
  });
  const origin = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(origin + "/health")).ok) break;
    } catch (e) {
      if (i > 200) throw e;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    origin, port, token, url: `${origin}/?token=${token}`,
    // Everything the service has written to standard error (its audit lines).
    auditLog: () => stderr,
    // Resolves once the service has logged text.
    logged: (text) => new Promise((resolve) => {
      const check = () => {
        if (stderr.includes(text)) {
          proc.stderr.off("data", check);
          resolve();
        }
      };
      proc.stderr.on("data", check);
      check();
    }),
    // A GET (no body) or a JSON POST without the access token: status and JSON answer.
    async call(pathname, body) {
      const resp = await fetch(origin + pathname, body === undefined ? {} : {
        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
      });
      return { status: resp.status, body: await resp.json() };
    },
    async api(pathname, body) {
      const resp = await fetch(`${origin}${pathname}?token=${token}`, {
        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
      });
      return resp.json();
    },
    async stop() {
      if (proc.exitCode === null) {
        const gone = new Promise((r) => proc.once("exit", r));
        proc.kill("SIGTERM");
        await gone;
      }
      fs.rmSync(workdir, { recursive: true, force: true });
    },
  };
}

// Stops the service and starts a new one on the same address: everything the
// old one held in memory (codes, token, sessions) is gone.
export async function restartService(service) {
  await service.stop();
  return startService({ port: service.port });
}

// ---- the browser ---------------------------------------------------------------------

export const WIDE = { width: 1440, height: 900 };
export const NARROW = { width: 390, height: 844 };

// The service, the browser and every URL any page asked for, over the whole run.
export const run = { service: null, browser: null, requests: [] };

export async function openPage(options = {}) {
  const { clock, ...ctxOptions } = options;
  const context = await run.browser.newContext({ viewport: WIDE, ...ctxOptions });
  const page = await context.newPage();
  page.kvxRequests = [];
  page.on("request", (r) => {
    run.requests.push(r.url());
    page.kvxRequests.push(r.url());
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // Failed loads are reported below with their address; other console errors
  // (a script error, a refused content-security rule) count as they are.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) errors.push(m.text());
  });
  page.on("response", (r) => {
    if (r.status() >= 400 && new URL(r.url()).pathname !== "/favicon.ico") errors.push(`${r.status()} ${new URL(r.url()).pathname}`);
  });
  if (clock) await page.clock.install(clock === true ? {} : clock);
  await page.goto(run.service.url);
  await page.waitForSelector("#clockStrip .clock-card");
  page.kvxErrors = errors;
  return page;
}

// Closes the page's context; expected lists the failures the test provoked.
export async function closePage(page, expected = []) {
  await page.context().close();
  assert.deepEqual(page.kvxErrors, expected, "errors in the page");
}

// Stops the page's clock (installed by openPage) a moment from now, whatever
// the machine's load: from then on only runFor moves the page's time.
export async function pauseSoon(page) {
  for (let margin = 100; ; margin *= 2) {
    const at = await page.evaluate((m) => Date.now() + m, margin);
    try {
      await page.clock.pauseAt(at);
      return;
    } catch (e) {
      if (!String(e).includes("to the past") || margin > 60000) throw e;
    }
  }
}

export async function generate(page, { secret, passphrase = "", mode = 0, count } = {}) {
  await page.click(mode === 1 ? "#modeBip" : "#modeKvx");
  if (count !== undefined) await page.selectOption("#wordCount", String(count));
  await page.fill("#secret", secret);
  await page.fill("#passphrase", passphrase);
  await page.click("#generateBtn");
  await page.waitForSelector("#mnemonicPage:not(.hidden)", { timeout: 60000 });
}

export async function cardWords(page) {
  return page.$$eval("#wordCards .word-text", (n) => n.map((x) => x.textContent));
}

// Steps through every batch with the next button and collects the words.
export async function readAllWords(page) {
  const words = [...await cardWords(page)];
  while (!(await page.isDisabled("#nextBtn"))) {
    await page.click("#nextBtn");
    words.push(...await cardWords(page));
  }
  return words;
}

export async function onHome(page) {
  return page.isVisible("#homePage") && !(await page.isVisible("#mnemonicPage"));
}

// Debian's Chromium, headless, with nothing fetched in the background.
export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--no-first-run"],
  });
}

export async function setUp() {
  fs.mkdirSync(SCREEN_DIR, { recursive: true });
  run.service = await startService();
  // Playwright gives every launch a fresh temporary profile (user data directory).
  run.browser = await launchChromium();
}

export async function tearDown() {
  if (run.browser) await run.browser.close();
  if (run.service) await run.service.stop();
}
