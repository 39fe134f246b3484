// Registration page: derives a proof from the master secret in the browser
// and registers the identity with it; the secret never leaves the page.
(function () {
  "use strict";

  var WORDS = ["allow", "arrive", "air", "budget", "bonus", "bleak", "crystal", "dragon",
    "eagle", "forest", "golden", "hidden", "iron", "jade", "keeper", "light", "magic",
    "night", "ocean", "phoenix", "quantum", "river", "stone", "thunder", "united", "valor",
    "water", "xenon", "yellow", "zenith"];

  var params = new URLSearchParams(window.location.search);
  var code = params.get("code");
  var type = params.get("type");
  var id = params.get("id");
  var token = params.get("token");

  function stopPage(text) {
    document.body.innerHTML = "";
    var p = document.createElement("p");
    p.style.color = "red";
    p.textContent = text;
    document.body.appendChild(p);
  }

  if (!code || !type || !id) {
    stopPage("Missing required parameters");
    return;
  }
  if (!token) {
    stopPage("Missing access token - please restart setup");
    return;
  }

  var isServer = type === "server";
  var statusEl = document.getElementById("status");
  var button = document.getElementById("submitBtn");

  function showStatus(kind, text) {
    statusEl.className = "status " + kind;
    statusEl.textContent = text;
  }

  function pad(n, width) {
    var s = String(n);
    while (s.length < width) s = "0" + s;
    return s;
  }
  function formatID(n) { return pad(n, isServer ? 7 : 3); }

  function hex(bytes) {
    return Array.prototype.map.call(bytes, function (b) {
      return ("0" + b.toString(16)).slice(-2);
    }).join("");
  }

  var left = 300;
  var timerEl = document.getElementById("timer");
  var expired = false;
  var tick = setInterval(function () {
    left -= 1;
    if (left > 0) {
      timerEl.textContent = left + "s";
      return;
    }
    clearInterval(tick);
    expired = true;
    timerEl.textContent = "Expired";
    button.disabled = true;
    showStatus("error", "Registration code expired. Please restart the process.");
  }, 1000);

  // The service no longer knows this page's code (unknown or expired) or its
  // access token (the service restarted): no retry from this page can
  // succeed, so the countdown stops and the form stays disabled.
  function endForGood(error) {
    clearInterval(tick);
    expired = true;
    timerEl.textContent = "Ended";
    ["secret", "passphrase", "identityIndex", "submitBtn"].forEach(function (name) {
      document.getElementById(name).disabled = true;
    });
    var said = "❌ " + (error || "Registration failed");
    if (!/[.!?]$/.test(said)) said += ".";
    showStatus("error", said + " This registration code can no longer be used. Please restart the process.");
  }

  async function deriveProof(secret, passphrase, formatted) {
    var enc = new TextEncoder();
    var salt = enc.encode("KVX-41-" + type.toUpperCase() + ":" + id + ":" + code + ":" +
      formatted + ":v1");
    var key = await crypto.subtle.importKey("raw", enc.encode(secret + passphrase), "PBKDF2",
      false, ["deriveBits"]);
    var bits = new Uint8Array(await crypto.subtle.deriveBits(
      { name: "PBKDF2", hash: "SHA-256", salt: salt, iterations: 600000 }, key, 512));
    var proof = hex(bits.slice(0, 32));
    var digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bits.slice(32)));
    bits.fill(0);
    var fingerprint = [WORDS[digest[0] % 30], WORDS[digest[1] % 30], WORDS[digest[2] % 30]]
      .join("-");
    return { proof: proof, fingerprint: fingerprint };
  }

  function infoRow(label, value) {
    var row = document.createElement("div");
    row.className = "info-row";
    var l = document.createElement("span");
    l.className = "label";
    l.textContent = label;
    var v = document.createElement("span");
    v.className = "value";
    v.textContent = value;
    row.appendChild(l);
    row.appendChild(document.createTextNode(" "));
    row.appendChild(v);
    return row;
  }

  async function register(event) {
    event.preventDefault();
    var secretEl = document.getElementById("secret");
    var passEl = document.getElementById("passphrase");
    var secret = secretEl.value;
    var passphrase = passEl.value;
    var index = parseInt(document.getElementById("identityIndex").value, 10);

    if (!secret || secret.length < 8) {
      showStatus("error", "Master secret must be at least 8 characters");
      return;
    }
    if (isServer && !(index >= 1000 && index <= 9999999)) {
      showStatus("error", "Device ID must be between 1000 and 9999999 (7 digits: 0001000-9999999)");
      return;
    }
    if (!isServer && !(index >= 1 && index <= 999)) {
      showStatus("error", "User identity index must be between 1 and 999 (3 digits: 001-999)");
      return;
    }
    showStatus("info", "🔐 Deriving proof locally...");
    button.disabled = true;
    secretEl.value = "";
    passEl.value = "";
    var formatted = formatID(index);
    console.log("Registering " + type + ": secret length " + secret.length +
      ", passphrase " + (passphrase ? "present" : "absent"));

    try {
      var derived = await deriveProof(secret, passphrase, formatted);
      secret = "";
      passphrase = "";
      var body = { code: code, proof: derived.proof, fingerprint: derived.fingerprint };
      if (isServer) {
        body.server_id = id;
        body.type = "server";
        body.device_id = index;
      } else {
        body.username = id;
        body.type = "user";
        body.identity_index = index;
      }
      var res = await fetch("/api/identity/register?token=" + encodeURIComponent(token), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body)
      });
      var answer = await res.json();
      if (res.ok && answer.success === true) {
        var text = "✅ " + type + " registered successfully!";
        var ident = answer.identity;
        if (ident) {
          if (isServer) {
            text = "✅ Server registered! Fingerprint: " + (ident.fingerprint || derived.fingerprint) +
              " (Device ID: " + pad(ident.device_id || index, 7) + ")";
          } else {
            text = "✅ User " + ident.first_name + "." + ident.last_name + " registered! (Index: " +
              pad(ident.index || index, 3) + ")";
          }
        }
        showStatus("success", text);
        document.getElementById("registerForm").style.display = "none";
        var box = document.createElement("div");
        box.className = "info-box";
        box.id = "result-box";
        box.appendChild(infoRow("Identity Fingerprint:", derived.fingerprint));
        box.appendChild(infoRow("Formatted ID:", formatted));
        document.querySelector(".card").appendChild(box);
      } else if (res.status === 401 || res.status === 404 || res.status === 410) {
        endForGood(answer.error);
      } else {
        showStatus("error", "❌ " + (answer.error || "Registration failed"));
        if (!expired) button.disabled = false;
      }
    } catch (err) {
      showStatus("error", "❌ Network error: " + err.message);
      if (!expired) button.disabled = false;
    }
  }

  function ready() {
    document.getElementById("registerForm").addEventListener("submit", register);
    var note = document.createElement("div");
    note.className = "info";
    note.textContent = "🔐 Secure token loaded";
    var infoBox = document.getElementById("info-box");
    infoBox.parentNode.insertBefore(note, infoBox.nextSibling);
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", ready);
  } else {
    ready();
  }
})();
