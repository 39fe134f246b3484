// The service's pages against pages of other sites, in a real Chromium and
// the real kvx41 web service on loopback: another origin cannot frame them
// or post to the service, while the pages themselves still run with their
// built-in assets only, under the policy the service sends.
//
// Environment: KVX41_BIN (the built kvx41).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";

import { launchChromium, startService } from "./kvxpage.mjs";

const USER = "mira.tonel:oak-ivy-elm.zorv";

let service;
let browser;
let foreign;

// A site of another origin on loopback: "/frame?src=<url>" frames a URL,
// "/post" submits a text/plain form to the service's authentication start,
// the way a page of any site can.
async function startForeignSite() {
  const site = {};
  site.server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    let body = "<!DOCTYPE html><title>elsewhere</title>";
    if (url.pathname === "/frame") {
      body += `<iframe id="victim" src="${url.searchParams.get("src")}" width="600" height="400"></iframe>`;
    } else if (url.pathname === "/post") {
      body += `<form id="f" method="POST" enctype="text/plain" action="${service.origin}/api/auth/init">` +
        `<input name='{"username":"${USER}","server_addr":"attacker.example:1","x":"' value='"}'>` +
        "</form>";
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(body);
  });
  await new Promise((r) => site.server.listen(0, "127.0.0.1", r));
  site.origin = `http://127.0.0.1:${site.server.address().port}`;
  return site;
}

before(async () => {
  service = await startService();
  browser = await launchChromium();
  foreign = await startForeignSite();
});

after(async () => {
  if (browser) await browser.close();
  if (foreign) await new Promise((r) => foreign.server.close(r));
  if (service) await service.stop();
});

// The three pages, each with what shows that its script runs.
async function servicePages() {
  const auth = await service.call("/api/auth/init", { username: USER, server_addr: "127.0.0.1:9" });
  assert.equal(auth.status, 200);
  const setup = await service.call(`/api/server/setup?token=${service.token}`, {});
  assert.equal(setup.status, 200);
  const countdown = async (page) => {
    const first = await page.textContent("#timer");
    await page.waitForFunction((t) => document.getElementById("timer").textContent !== t, first);
  };
  return [
    { name: "main page", url: service.url, runs: (page) => page.waitForSelector("#clockStrip .clock-card") },
    { name: "verification page", url: auth.body.verify_url, runs: countdown },
    { name: "registration page", url: setup.body.register_url, runs: countdown },
  ];
}

async function newPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.kvxRequests = [];
  page.kvxConsoleErrors = [];
  page.on("request", (r) => page.kvxRequests.push(r.url()));
  page.on("console", (m) => {
    if (m.type() === "error") page.kvxConsoleErrors.push(m.text());
  });
  page.on("pageerror", (e) => page.kvxConsoleErrors.push(String(e)));
  return page;
}

test("each page runs under its policy with the service's own assets only", async () => {
  for (const { name, url, runs } of await servicePages()) {
    const page = await newPage();
    const response = await page.goto(url);
    assert.equal(response.status(), 200, name);
    const headers = response.headers();
    const policy = headers["content-security-policy"] || "";
    for (const directive of ["default-src 'self'", "frame-ancestors 'none'", "object-src 'none'", "base-uri 'none'"]) {
      assert.ok(policy.includes(directive), `${name}: ${directive} in ${policy}`);
    }
    assert.equal(headers["x-frame-options"], "DENY", name);
    assert.equal(headers["referrer-policy"], "no-referrer", name);
    assert.equal(headers["x-content-type-options"], "nosniff", name);
    assert.equal(headers["cache-control"], "no-store", name);
    await runs(page);
    // Nothing refused by the policy, nothing fetched from elsewhere.
    assert.deepEqual(page.kvxConsoleErrors.filter((t) => !t.startsWith("Failed to load resource: the server responded with a status of 404")), [], name);
    assert.deepEqual(page.kvxRequests.filter((u) => !u.startsWith(service.origin + "/")), [], name);
    await page.context().close();
  }
});

test("a page of another origin cannot frame any of them", async () => {
  for (const { name, url } of await servicePages()) {
    const page = await newPage();
    const refused = page.waitForEvent("console", (m) => /frame-ancestors|X-Frame-Options/.test(m.text()));
    await page.goto(`${foreign.origin}/frame?src=${encodeURIComponent(url)}`);
    await refused;
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.ok(frame, name);
    assert.ok(!frame.url().startsWith(service.origin), `${name} was framed: ${frame.url()}`);
    await page.context().close();
  }
});

test("a page of another origin cannot post to the service, the service's own page can", async () => {
  const page = await newPage();
  await page.goto(`${foreign.origin}/post`);
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url() === `${service.origin}/api/auth/init`),
    page.evaluate(() => document.getElementById("f").submit()),
  ]);
  assert.equal(response.status(), 403);
  assert.deepEqual(await response.json(), { error: "Cross-origin request refused" });
  // The same request by script (no-cors) from the other site's page, refused alike.
  await page.goto(`${foreign.origin}/post`);
  const scripted = page.waitForResponse((r) => r.url() === `${service.origin}/api/auth/init`);
  await page.evaluate((target) => fetch(target, {
    method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" }, body: "{}",
  }).catch(() => {}), `${service.origin}/api/auth/init`);
  assert.equal((await scripted).status(), 403);
  assert.ok(!service.auditLog().includes("attacker.example"), "no authentication was started");
  await page.context().close();

  const own = await newPage();
  await own.goto(service.url);
  const answer = await own.evaluate(async (user) => {
    const r = await fetch("/api/auth/init", {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username: user, server_addr: "127.0.0.1:9" }),
    });
    return { status: r.status, body: await r.json() };
  }, USER);
  assert.equal(answer.status, 200);
  assert.ok(answer.body.verify_url.startsWith(service.origin + "/verify/"));
  await own.context().close();
});
