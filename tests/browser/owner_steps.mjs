// The service owner's part of a relying server's flows, in a real Chromium,
// for tests driven from Python (tests/example_relying_server_test.py). One
// step per run; prints one JSON line with what the page showed.
//
//   node owner_steps.mjs register <register URL> <secret> <passphrase> <device ID>
//   node owner_steps.mjs approve <access URL> <verification URL> <secret>
//   node owner_steps.mjs stranger <verification URL> <secret>
//
// register fills the registration page and waits for its outcome. approve
// opens the service's access URL first (the owner's browser session), then
// the verification page in the same browser, and approves. stranger approves
// in a fresh browser that never opened the access URL.

import { launchChromium } from "./kvxpage.mjs";

const [step, ...args] = process.argv.slice(2);
const DERIVATION_WAIT = 180000;  // 600,000 PBKDF2 rounds in a loaded browser

async function outcome(page) {
  await page.waitForSelector("#status.success, #status.error", { timeout: DERIVATION_WAIT });
  return page.$eval("#status", (el) => ({ kind: el.className.replace("status ", ""), text: el.textContent }));
}

async function register(page, [url, secret, passphrase, deviceId]) {
  await page.goto(url);
  await page.fill("#secret", secret);
  await page.fill("#passphrase", passphrase);
  await page.fill("#identityIndex", deviceId);
  await page.click("#submitBtn");
  return outcome(page);
}

async function approve(page, verifyURL, secret) {
  await page.goto(verifyURL);
  await page.fill("#secret", secret);
  await page.click("#submitBtn");
  return outcome(page);
}

const browser = await launchChromium();
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  let shown;
  if (step === "register") {
    shown = await register(page, args);
  } else if (step === "approve") {
    const access = await page.goto(args[0]);
    if (access.status() !== 200) throw new Error(`the access URL answered ${access.status()}`);
    shown = await approve(page, args[1], args[2]);
  } else if (step === "stranger") {
    shown = await approve(page, args[0], args[1]);
  } else {
    throw new Error(`unknown step ${step}`);
  }
  console.log(JSON.stringify(shown));
} finally {
  await browser.close();
}
