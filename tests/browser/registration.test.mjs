// A relying server's registration through the real registration page in a
// real Chromium against the real kvx41 web service on loopback. The proof
// the page sends and the key material the service hands out are computed
// here independently with Node's crypto (PBKDF2, SHA3-256, HKDF-SHA3-256,
// Ed25519).
//
// Environment: KVX41_BIN (the built kvx41).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash, createPrivateKey, createPublicKey, hkdfSync, pbkdf2Sync } from "node:crypto";

import { launchChromium, restartService, startService } from "./kvxpage.mjs";

const SECRET = "correct horse battery staple 41";
const PASSPHRASE = "pepper-mill";

// ---- independent derivations -------------------------------------------------

function pageProof(type, id, code, formatted) {
  const salt = Buffer.from(`KVX-41-${type.toUpperCase()}:${id}:${code}:${formatted}:v1`);
  return pbkdf2Sync(Buffer.from(SECRET + PASSPHRASE), salt, 600000, 64, "sha256").subarray(0, 32);
}

function serverID(proof, deviceId) {
  return createHash("sha3-256").update(Buffer.concat([proof, Buffer.from(`server-id-derivation${deviceId}`)]))
    .digest().subarray(0, 16).toString("hex");
}

function hkdf(proof, label, deviceId, size) {
  return Buffer.from(hkdfSync("sha3-256", proof, Buffer.from(`kvx41-${label}`),
    Buffer.from(String(deviceId).padStart(7, "0")), size));
}

function ed25519Public(seed) {
  const der = Buffer.concat([Buffer.from("302e020100300506032b657004220420", "hex"), seed]);
  const pub = createPublicKey(createPrivateKey({ key: der, format: "der", type: "pkcs8" }));
  return pub.export({ format: "der", type: "spki" }).subarray(-32);
}

let browser;
let service;

before(async () => {
  service = await startService();
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (service) await service.stop();
});

test("a relying server registers through the page and bootstraps its keys", async () => {
  const setup = await service.call(`/api/server/setup?token=${service.token}`, { address: "edge:7" });
  assert.equal(setup.status, 200);
  const { code, register_url: registerURL } = setup.body;

  const poll = service.call("/api/server/poll", { code });
  await service.logged(`Poll handler waiting for result on code: ${code}`);

  const page = await browser.newPage();
  const requests = [];
  page.on("request", (r) => {
    if (r.url().includes("/api/identity/register")) requests.push(r.postDataJSON());
  });
  // The URL names the service's configured base address; open its path and
  // query on the address this service listens on.
  const target = new URL(registerURL);
  assert.equal(target.searchParams.get("token"), service.token);
  await page.goto(service.origin + target.pathname + target.search);
  assert.equal(await page.textContent("#identityType"), "server");
  assert.equal(await page.textContent("#identifier"), "pending");
  await page.fill("#secret", SECRET);
  await page.fill("#passphrase", PASSPHRASE);
  await page.fill("#identityIndex", "1000");
  await page.click("#submitBtn");
  await page.waitForSelector(".status.success", { timeout: 120000 });
  const status = await page.textContent("#status");
  assert.match(status, /^✅ Server registered! Fingerprint: \S+ \(Device ID: 0001000\)$/);
  assert.equal(await page.isVisible("#registerForm"), false);
  assert.equal(await page.inputValue("#secret"), "");

  const proof = pageProof("server", "pending", code, "0001000");
  assert.equal(requests.length, 1);
  assert.equal(requests[0].proof, proof.toString("hex"));
  assert.equal(requests[0].device_id, 1000);
  assert.equal(JSON.stringify(requests[0]).includes(SECRET), false);

  const result = (await poll).body;
  const sid = serverID(proof, 1000);
  assert.equal(result.success, true);
  assert.equal(result.server_id, sid);
  assert.equal(result.dilithium_private, null);
  assert.equal(result.pepper, null);
  assert.equal(result.master_mnemonic, "");

  const tok = await (await fetch(`${service.origin}/api/server/token?server_id=${sid}&token=${service.token}`)).json();
  const boot = await service.call("/api/server/bootstrap", { server_id: sid, bootstrap_token: tok.bootstrap_token });
  assert.equal(boot.status, 200);
  const seed = hkdf(proof, "ed25519-seed", 1000, 32);
  const edPublic = ed25519Public(seed);
  assert.equal(boot.body.ed25519_private, Buffer.concat([seed, edPublic]).toString("base64"));
  assert.equal(boot.body.ed25519_public, edPublic.toString("base64"));
  assert.equal(result.ed25519_public, edPublic.toString("base64"));
  assert.equal(boot.body.dilithium_private, hkdf(proof, "dilithium5-key", 1000, 4864).toString("base64"));
  assert.equal(boot.body.dilithium_public, result.dilithium_public);
  assert.equal(boot.body.pepper, hkdf(proof, "murn-pepper", 1000, 32).toString("base64"));
  assert.equal(boot.body.master_mnemonic, hkdf(proof, "mnemonic-seed", 1000, 32).toString("hex"));
  assert.equal(boot.body.fingerprint, result.fingerprint);
  await page.close();
});

test("the page stops at missing parameters and at a missing token", async () => {
  const { code } = (await service.call(`/api/server/setup?token=${service.token}`, {})).body;
  const page = await browser.newPage();
  await page.goto(`${service.origin}/register-identity?code=${code}&type=server&id=pending`);
  assert.equal((await page.textContent("body")).trim(), "Missing access token - please restart setup");
  await page.goto(`${service.origin}/register-server?code=${code}&server=edge`);
  assert.equal((await page.textContent("body")).trim(), "Missing required parameters");
  await page.close();
});

// A registration page for a fresh setup code (type "server") or for a pending
// authentication (type "user"); the page records its registration requests.
async function openRegisterPage(type, context) {
  let query;
  if (type === "server") {
    const { code } = (await service.call(`/api/server/setup?token=${service.token}`, {})).body;
    query = `code=${code}&type=server&id=pending`;
  } else {
    const user = "mira.tonel:oak-ivy-elm.zorv";
    const { code } = (await service.call("/api/auth/init", { username: user, server_addr: "127.0.0.1:9" })).body;
    query = `code=${code}&type=user&id=${encodeURIComponent(user)}`;
  }
  const page = await (context || await browser.newContext()).newPage();
  page.kvxRegistrations = [];
  page.on("request", (r) => {
    if (r.url().includes("/api/identity/register")) page.kvxRegistrations.push(r.postDataJSON());
  });
  await page.goto(`${service.origin}/register-identity?${query}&token=${service.token}`);
  return page;
}

async function statusLine(page) {
  return page.$eval("#status", (el) => ({ text: el.textContent, kind: el.className }));
}

// The page's own messages, never the browser's bubbles: with a bubble the
// form is not submitted and the status line stays empty.
const SHORT = "Master secret must be at least 8 characters";
for (const [type, secret, index, message] of [
  ["server", "", "1000", SHORT],
  ["server", "abcdefg", "1000", SHORT],
  ["server", SECRET, "999", "Device ID must be between 1000 and 9999999 (7 digits: 0001000-9999999)"],
  ["server", SECRET, "", "Device ID must be between 1000 and 9999999 (7 digits: 0001000-9999999)"],
  ["user", "", "1", SHORT],
  ["user", SECRET, "0", "User identity index must be between 1 and 999 (3 digits: 001-999)"],
]) {
  test(`${type} page, secret of ${secret.length} characters, index "${index}": ${message}`, async () => {
    const page = await openRegisterPage(type);
    await page.fill("#secret", secret);
    await page.fill("#identityIndex", index);
    await page.click("#submitBtn");
    assert.deepEqual(await statusLine(page), { text: message, kind: "status error" });
    assert.equal(await page.inputValue("#secret"), secret);
    assert.equal(await page.isEnabled("#submitBtn"), true);
    assert.deepEqual(page.kvxRegistrations, []);
    await page.context().close();
  });
}

// A restarted service knows neither the page's code nor its access token: the
// page shows the answer, stops its countdown and keeps the form disabled.
test("after a restart the page says its code can no longer be used and stops", async () => {
  const context = await browser.newContext();
  await context.clock.install();
  const page = await openRegisterPage("server", context);
  service = await restartService(service);
  await page.fill("#secret", SECRET);
  await page.click("#submitBtn");
  await page.waitForSelector(".status.error", { timeout: 120000 });
  const ended = {
    text: "❌ Unauthorized. This registration code can no longer be used. Please restart the process.",
    kind: "status error",
  };
  assert.deepEqual(await statusLine(page), ended);
  assert.equal(page.kvxRegistrations.length, 1);
  assert.deepEqual(await page.$$eval("#secret, #passphrase, #identityIndex, #submitBtn",
    (els) => els.map((e) => e.disabled)), [true, true, true, true]);
  assert.equal(await page.textContent("#timer"), "Ended");
  await page.clock.runFor(400000);  // past the page's countdown: nothing moves
  assert.equal(await page.textContent("#timer"), "Ended");
  assert.deepEqual(await statusLine(page), ended);
  await context.close();
});
