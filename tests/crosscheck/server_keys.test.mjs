// The server key material against implementations that share no code with
// ours: key pairs of a WebAssembly build of round-3 Dilithium5 from npm,
// Node's own Ed25519, and, for a private key no key generation would make, a
// plain computation here (matrix entries brought out of the transform domain
// by direct interpolation, products by schoolbook multiplication). Also the
// placeholders of the proof-based names in a process that never loaded the
// word lists.
//
// Environment: KVX_SERVER_KEYS_DRIVER (tests/tools/server_keys_driver).

import { test, before, describe } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, createPrivateKey, createPublicKey, randomBytes } from "node:crypto";
import signBuilder from "@dashlane/pqc-sign-dilithium5-node";

const DRIVER = process.env.KVX_SERVER_KEYS_DRIVER;
const hex = (b) => Buffer.from(b).toString("hex");

function driverPublicKeys(privateKeys) {
  const input = privateKeys.map(hex).join("\n") + "\n";
  return execFileSync(DRIVER, ["dilithium"], { input }).toString().trim().split("\n");
}

function driverKeys(proof, deviceId) {
  const out = execFileSync(DRIVER, ["keys", hex(proof), String(deviceId)], {
    stdio: ["ignore", "pipe", "ignore"],
  }).toString();
  const fields = Object.fromEntries(out.trim().split("\n").map((l) => l.split(/=(.*)/s, 2)));
  assert.ok(fields.server_id, out);
  return fields;
}

// ---- Dilithium level 5, round 3, computed plainly --------------------------

const Q = 8380417;
const N = 256;
const K = 8;
const L = 7;
const S1_OFFSET = 96;
const S2_OFFSET = S1_OFFSET + L * 96;
const mod = (x) => ((x % Q) + Q) % Q;
const mul = (a, b) => (a * b) % Q; // operands below 2^23: exact in a double

function power(b, e) {
  let r = 1;
  for (; e > 0; e >>= 1, b = mul(b, b)) if (e & 1) r = mul(r, b);
  return r;
}

// Entry m of a transformed polynomial is its value at 1753^(2·brv8(m) + 1).
// inverse[m][c] = point_m^(-c) / 256, so a[c] = Σ_m â[m] · inverse[m][c].
const inverse = (() => {
  const rootPowers = Array.from({ length: 512 }, (_, e) => power(1753, e));
  const nInv = power(N, Q - 2);
  const brv8 = (m) => parseInt(m.toString(2).padStart(8, "0").split("").reverse().join(""), 2);
  return Array.from({ length: N }, (_, m) => {
    const e = 2 * brv8(m) + 1;
    return Array.from({ length: N }, (_, c) => mul(rootPowers[(512 - ((e * c) % 512)) % 512], nInv));
  });
})();

// Matrix entry (i, j) as an ordinary polynomial.
function matrixEntry(rho, i, j) {
  const stream = createHash("shake128", { outputLength: 3 * 168 * 4 })
    .update(Buffer.concat([rho, Buffer.from([j, i])]))
    .digest();
  const aHat = [];
  for (let p = 0; aHat.length < N; p += 3) {
    assert.ok(p + 3 <= stream.length, "SHAKE128 stream too short");
    const v = stream[p] | (stream[p + 1] << 8) | ((stream[p + 2] & 0x7f) << 16);
    if (v < Q) aHat.push(v);
  }
  const a = new Array(N).fill(0);
  for (let m = 0; m < N; m++) for (let c = 0; c < N; c++) a[c] = (a[c] + mul(aHat[m], inverse[m][c])) % Q;
  return a;
}

// 3-bit fields, least significant bits first; each coefficient is 2 − field.
function readSmall(sk, offset) {
  const fields = [];
  for (let c = 0; c < N; c++) {
    const bit = 3 * c;
    const two = sk[offset + (bit >> 3)] | (sk[offset + (bit >> 3) + 1] << 8);
    fields.push((two >> (bit & 7)) & 7);
  }
  return fields;
}

function writeSmall(sk, offset, fields) {
  sk.fill(0, offset, offset + 96);
  fields.forEach((f, c) => {
    const bit = 3 * c;
    sk[offset + (bit >> 3)] |= (f << (bit & 7)) & 0xff;
    if ((bit & 7) > 5) sk[offset + (bit >> 3) + 1] |= f >> (8 - (bit & 7));
  });
}

// The public key, and t before reduction (A·s1 reduced, plus s2 as a signed
// value) so a test can see where it left [0, q).
function plainPublicKey(sk, matrix) {
  const s1 = Array.from({ length: L }, (_, j) => readSmall(sk, S1_OFFSET + 96 * j).map((f) => 2 - f));
  const unreduced = [];
  const t1 = [];
  for (let i = 0; i < K; i++) {
    const s2 = readSmall(sk, S2_OFFSET + 96 * i).map((f) => 2 - f);
    const row = [];
    for (let c = 0; c < N; c++) {
      let sum = 0; // below 2^36 in magnitude: exact
      for (let j = 0; j < L; j++) {
        const a = matrix[i][j];
        for (let k = 0; k <= c; k++) sum += a[c - k] * s1[j][k];
        for (let k = c + 1; k < N; k++) sum -= a[c - k + N] * s1[j][k];
      }
      const t = mod(sum) + s2[c];
      row.push(t);
      t1.push((mod(t) + 4095) >> 13);
    }
    unreduced.push(row);
  }
  const packed = Buffer.alloc(K * 320);
  for (let g = 0; g < t1.length / 4; g++) {
    const v = t1.slice(4 * g, 4 * g + 4).reduce((acc, x, j) => acc + x * 2 ** (10 * j), 0);
    for (let b = 0; b < 5; b++) packed[5 * g + b] = Math.floor(v / 2 ** (8 * b)) & 0xff;
  }
  return { publicKey: hex(Buffer.concat([sk.subarray(0, 32), packed])), unreduced, t1 };
}

// ---- tests -------------------------------------------------------------------

describe("Dilithium public key from a private key", () => {
  let reference;
  before(async () => {
    reference = await signBuilder();
  });

  test("the reference build is round-3 Dilithium5", async () => {
    assert.equal(await reference.privateKeyBytes, 4864);
    assert.equal(await reference.publicKeyBytes, 2592);
    assert.equal(await reference.signatureBytes, 4595);
  });

  test("equals the reference's public key for its key pairs", async () => {
    const pairs = [];
    for (let n = 0; n < 12; n++) pairs.push(await reference.keypair());
    const ours = driverPublicKeys(pairs.map((p) => p.privateKey));
    pairs.forEach((p, n) => assert.equal(ours[n], hex(p.publicKey), `key pair ${n}`));
  });

  // Random bytes give s1 and s2 coefficients down to −5. The walk below moves
  // s1 until coefficient 0 of row 0 of A·s1 lies below 5, and s2 there is
  // set to −5: t leaves [0, q) before reduction and its t1 must be 1023.
  test("random bytes where A·s1 + s2 drops below zero give the canonical key", () => {
    const sk = randomBytes(4864);
    const rho = sk.subarray(0, 32);
    const matrix = Array.from({ length: K }, (_, i) => Array.from({ length: L }, (_, j) => matrixEntry(rho, i, j)));

    const fields = Array.from({ length: L }, (_, j) => readSmall(sk, S1_OFFSET + 96 * j));
    // Coefficient 0 of a·s is a[0]·s[0] − Σ_{k>0} a[256 − k]·s[k].
    const weight = (j, k) => (k === 0 ? matrix[0][j][0] : Q - matrix[0][j][N - k]);
    let u = 0;
    for (let j = 0; j < L; j++) for (let k = 0; k < N; k++) u = mod(u + weight(j, k) * (2 - fields[j][k]));
    let steps = 0;
    while (u >= 5) {
      assert.ok(++steps < 100_000_000, "no small coefficient found");
      const j = Math.floor(Math.random() * L);
      const k = Math.floor(Math.random() * N);
      const f = Math.floor(Math.random() * 8);
      u = mod(u + weight(j, k) * (fields[j][k] - f));
      fields[j][k] = f;
    }
    fields.forEach((f, j) => writeSmall(sk, S1_OFFSET + 96 * j, f));
    const s2 = readSmall(sk, S2_OFFSET);
    s2[0] = 7;
    writeSmall(sk, S2_OFFSET, s2);

    const expected = plainPublicKey(sk, matrix);
    assert.ok(expected.unreduced[0][0] < 0, `t before reduction: ${expected.unreduced[0][0]}`);
    assert.equal(expected.t1[0], 1023);
    assert.ok(fields.flat().some((f) => f > 4), "no s1 coefficient below −2");
    assert.equal(driverPublicKeys([sk])[0], expected.publicKey);
  });

  test("a private key of the wrong size is refused", () => {
    const out = driverPublicKeys([Buffer.alloc(4863), Buffer.alloc(4865)]);
    assert.deepEqual(out, [
      "error: dilithium private key must be 4864 bytes, got 4863",
      "error: dilithium private key must be 4864 bytes, got 4865",
    ]);
  });
});

describe("Ed25519 key pair of a server", () => {
  // PKCS #8 wrapping of a bare 32-byte Ed25519 seed (RFC 8410).
  const PKCS8_PREFIX = Buffer.from("302e020100300506032b657004220420", "hex");

  test("agrees with Node's Ed25519 and carries the public key in the private key", () => {
    for (const [proof, deviceId] of [
      [randomBytes(32), 1000],
      [randomBytes(32), 9999999],
      [Buffer.alloc(32), 4242],
    ]) {
      const keys = driverKeys(proof, deviceId);
      const priv = Buffer.from(keys.ed25519_private, "hex");
      assert.equal(priv.length, 64);
      const seed = priv.subarray(0, 32);
      const node = createPublicKey(
        createPrivateKey({ key: Buffer.concat([PKCS8_PREFIX, seed]), format: "der", type: "pkcs8" }),
      ).export({ format: "der", type: "spki" }).subarray(-32);
      assert.equal(keys.ed25519_public, hex(node), `device ${deviceId}`);
      assert.equal(hex(priv.subarray(32)), keys.ed25519_public);
    }
  });
});

// A caller that skipped the word-list guard gets fixed placeholders instead
// of a crash (positions are taken modulo the list lengths).
test("proof-based names without word lists are placeholders", () => {
  const out = execFileSync(DRIVER, ["unloaded-names", hex(randomBytes(32))]).toString();
  assert.equal(out, "wordlist-not-loaded\nwordlist-not-loaded.zorv\nwordlist-not-loaded\nError User\n");
});
