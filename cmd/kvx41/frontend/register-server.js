// Older registration script (served, loaded by no page): a proof from a
// salt of the formatted ID alone, without a local fingerprint.
(function () {
  "use strict";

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

  async function deriveProof(secret, passphrase, formatted) {
    var enc = new TextEncoder();
    var salt = enc.encode((isServer ? "gadget-trace-" : "node-sigil-") + formatted + "-1");
    var key = await crypto.subtle.importKey("raw", enc.encode(secret + passphrase), "PBKDF2",
      false, ["deriveBits"]);
    var bits = new Uint8Array(await crypto.subtle.deriveBits(
      { name: "PBKDF2", hash: "SHA-256", salt: salt, iterations: 600000 }, key, 256));
    var proof = hex(bits);
    bits.fill(0);
    return { proof: proof, fingerprint: "pending-server-generation" };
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
    showStatus("info", "🔐 Deriving proof locally (600,000 iterations)...");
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
      var body = { code: code, proof: derived.proof };
      if (isServer) {
        body.type = "server";
        body.device_id = index;
      } else {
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
            text = "✅ Server registered! Auth Fingerprint: " + (ident.fingerprint || "generated-by-server") +
              " (Device ID: " + pad(ident.device_id || index, 7) + ")";
          } else {
            text = "✅ User " + ident.first_name + "." + ident.last_name + " registered! (Index: " +
              pad(ident.index || index, 3) + ")";
          }
        }
        showStatus("success", text);
        document.getElementById("registerForm").style.display = "none";
        if (ident && ident.fingerprint) {
          var box = document.createElement("div");
          box.className = "info-box";
          box.id = "result-box";
          box.appendChild(infoRow("Auth Fingerprint (session):", ident.fingerprint));
          box.appendChild(infoRow("Formatted ID:", formatted));
          var note = infoRow("Note:",
            "This is a session-specific authentication fingerprint, not the permanent device identity.");
          note.className = "info-row muted";
          box.appendChild(note);
          document.querySelector(".card").appendChild(box);
        }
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
