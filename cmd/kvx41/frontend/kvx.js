// Main page: derives proofs from the master secret inside the browser, asks
// the local service for the wallet mnemonic and the identities, and shows the
// words three at a time with an inactivity clear. The secret never leaves
// the page; only PBKDF2 proofs are sent.
(function () {
  "use strict";

  var DEFAULT_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%?";
  var DELAY = 27;                 // seconds without interaction before the words are cleared
  var PROOF_ITERATIONS = 600000;
  var KVX_COUNTS = [9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99];
  var BIP_COUNTS = [12, 24];
  var PASSWORD_LENGTHS = [8, 12, 16, 20, 24, 32, 40, 48, 64];
  var PANEL_TITLE = "GENERATE: IDENTITY | PASSWORD | QR CODE";
  var NARROW = 520;               // window width at or below which the compact sizes apply
  var MAX_INDEX = 9999999;
  var QR_QUIET = 4;               // modules of light border around the code, as the standard asks
  var QR_MIN_MODULE = 2;          // CSS pixels: smaller modules do not scan from a screen

  var CITIES = [
    ["Phnom Penh", "Asia/Phnom_Penh"], ["Ho Chi Minh", "Asia/Ho_Chi_Minh"],
    ["Kuala Lumpur", "Asia/Kuala_Lumpur"], ["Singapore", "Asia/Singapore"],
    ["Jakarta", "Asia/Jakarta"], ["Hong Kong", "Asia/Hong_Kong"], ["Taipei", "Asia/Taipei"],
    ["Manila", "Asia/Manila"], ["Shanghai", "Asia/Shanghai"], ["Seoul", "Asia/Seoul"],
    ["Tokyo", "Asia/Tokyo"], ["Perth", "Australia/Perth"], ["Sydney", "Australia/Sydney"],
    ["Kolkata", "Asia/Kolkata"], ["Dhaka", "Asia/Dhaka"], ["Karachi", "Asia/Karachi"],
    ["Dubai", "Asia/Dubai"], ["Riyadh", "Asia/Riyadh"], ["Nairobi", "Africa/Nairobi"],
    ["Istanbul", "Europe/Istanbul"], ["Moscow", "Europe/Moscow"], ["Helsinki", "Europe/Helsinki"],
    ["Athens", "Europe/Athens"], ["Berlin", "Europe/Berlin"], ["Paris", "Europe/Paris"],
    ["London", "Europe/London"], ["Reykjavik", "Atlantic/Reykjavik"], ["Accra", "Africa/Accra"],
    ["Sao Paulo", "America/Sao_Paulo"], ["Buenos Aires", "America/Argentina/Buenos_Aires"],
    ["New York", "America/New_York"], ["Toronto", "America/Toronto"], ["Chicago", "America/Chicago"],
    ["Denver", "America/Denver"], ["Los Angeles", "America/Los_Angeles"],
    ["Honolulu", "Pacific/Honolulu"]
  ];

  // ---- configuration -------------------------------------------------------

  function readConfig() {
    var raw = {};
    try {
      var el = document.getElementById("app-config");
      raw = JSON.parse(el ? el.textContent : "{}") || {};
    } catch (e) {
      raw = {};
    }
    function text(key, fallback) {
      return typeof raw[key] === "string" ? raw[key] : fallback;
    }
    return {
      version: text("version", ""),
      token: text("token", ""),
      allowedChars: text("allowedChars", DEFAULT_ALPHABET) || DEFAULT_ALPHABET,
      timezones: text("timezones", "")
    };
  }

  var config = readConfig();

  // ---- page state ----------------------------------------------------------

  var state = {
    mode: 0,
    words: [],
    originalWords: [],
    batch: 0,
    batches: 0,
    identityMode: false,
    identityIndex: 1,
    currentIdentity: null,
    currentPassword: "",
    passwordRevealed: false,
    busy: false,
    wordsMode: 0,        // the mode the words on show were derived in
    identityError: ""    // why the identity of the current wallet did not load
  };

  var timers = {
    tick: null,          // inactivity countdown, once a second
    deadline: 0,
    autoClearStatus: null,
    reveal: null,        // re-masks the revealed password
    qrWarning: null,     // closes the timed QR warning
    qrFix: [],           // re-applies the QR element hardening
    titleSuffix: null,
    copyLabels: {}
  };

  var el = {};

  function $(id) { return document.getElementById(id); }

  function show(node, on) { node.classList.toggle("hidden", !on); }
  function shown(node) { return !node.classList.contains("hidden"); }

  // ---- requests ------------------------------------------------------------

  // The service keeps the base identity mnemonic per access token and, when
  // given, per session key; a key of its own keeps this tab's identities
  // apart from those of other tabs that hold the same token.
  var sessionKey = (function () {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return toHex(bytes);
  })();

  function apiURL(path) {
    return path + (path.indexOf("?") >= 0 ? "&" : "?") + "token=" + encodeURIComponent(config.token);
  }

  // POSTs body as JSON; resolves to the parsed answer of a successful status,
  // rejects with the service's "error" text or "HTTP error <status>".
  function postJSON(path, body) {
    return fetch(apiURL(path), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Session-Key": sessionKey },
      body: JSON.stringify(body),
      cache: "no-store",
      credentials: "same-origin"
    }).then(function (resp) {
      if (resp.ok) return resp.json();
      return resp.text().then(function (txt) {
        var msg = "";
        try {
          var data = JSON.parse(txt);
          if (data && typeof data.error === "string") msg = data.error;
        } catch (e) { /* not JSON */ }
        throw new Error(msg || "HTTP error " + resp.status);
      });
    });
  }

  // ---- proofs --------------------------------------------------------------

  function toHex(buf) {
    var bytes = new Uint8Array(buf);
    var out = "";
    for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return out;
  }

  // PBKDF2-HMAC-SHA-256 over the UTF-8 bytes of secret followed by passphrase,
  // salt "kvx41-<purpose>-v1", 600000 iterations, 32 bytes as lower-case hex.
  function deriveProof(secret, passphrase, purpose) {
    var enc = new TextEncoder();
    var password = enc.encode(secret + passphrase);
    var salt = enc.encode("kvx41-" + purpose + "-v1");
    return crypto.subtle.importKey("raw", password, { name: "PBKDF2" }, false, ["deriveBits"])
      .then(function (key) {
        password.fill(0);
        return crypto.subtle.deriveBits(
          { name: "PBKDF2", hash: "SHA-256", salt: salt, iterations: PROOF_ITERATIONS }, key, 256);
      })
      .then(function (bits) {
        var hex = toHex(bits);
        new Uint8Array(bits).fill(0);
        return hex;
      });
  }

  // ---- status lines ---------------------------------------------------------

  // Writes a status line: the home page's, or another (node). An error
  // clears itself after 5 seconds unless its text has changed meanwhile.
  function setStatus(text, kind, node) {
    node = node || el.homeStatus;
    node.textContent = text;
    node.className = "status" + (kind ? " " + kind : "");
    if (kind === "error") {
      setTimeout(function () {
        if (node.textContent === text) clearStatus(node);
      }, 5000);
    }
  }

  function clearStatus(node) {
    node = node || el.homeStatus;
    node.textContent = "";
    node.className = "status";
  }

  // ---- differences from the terminal ------------------------------------------

  function utf8Length(text) {
    return new TextEncoder().encode(text).length;
  }

  // The terminal derives from the NFKD form of secret and passphrase and
  // accepts a secret of 8 or more bytes that is not made of digits only; this
  // page derives from the text as typed (the secret trimmed) and asks for 8
  // characters. Wallets made here depend on that, so it stays; this lists,
  // for the user, every way the terminal would differ for these inputs.
  function terminalDifferences(secret, passphrase) {
    var notes = [];
    if (secret.normalize("NFKD") !== secret || passphrase.normalize("NFKD") !== passphrase) {
      notes.push("The terminal normalises the secret and passphrase to Unicode NFKD; for these " +
        "characters it derives different words than this page.");
    }
    var termSecret = secret.normalize("NFKD");
    var termAccepts = utf8Length(termSecret) >= 8 && !/^[0-9]*$/.test(termSecret);
    var pageAccepts = secret.length >= 8;
    if (pageAccepts && !termAccepts) {
      notes.push("The terminal refuses this secret (it needs 8 bytes and not only digits): " +
        "these words cannot be made there.");
    } else if (!pageAccepts && termAccepts) {
      notes.push("The terminal accepts this secret (it counts bytes, not characters), " +
        "this page does not.");
    }
    return notes;
  }

  function drawTerminalNotes(node, notes) {
    node.textContent = notes.length ? "⚠ " + notes.join(" ") : "";
    show(node, notes.length > 0);
  }

  function onInputsChanged() {
    drawTerminalNotes(el.homeCompat, terminalDifferences(el.secret.value.trim(), el.passphrase.value));
  }

  // ---- generation -----------------------------------------------------------

  function setGenerateButton(busy) {
    var b = el.generateBtn;
    b.disabled = busy;
    b.textContent = "";
    if (busy) {
      var spin = document.createElement("span");
      spin.className = "spinner";
      b.appendChild(spin);
      b.appendChild(document.createTextNode("Deriving proof..."));
    } else {
      b.appendChild(document.createTextNode("Generate Mnemonic"));
    }
  }

  // While a derivation runs the mode cannot change: the words must always
  // be shown under the mode they were derived in.
  function setBusy(busy) {
    state.busy = busy;
    setGenerateButton(busy);
    el.modeKvx.disabled = busy;
    el.modeBip.disabled = busy;
    el.wordCount.disabled = busy;
  }

  function doGenerate() {
    if (state.busy) return;
    var secret = el.secret.value.trim();
    var passphrase = el.passphrase.value;
    var notes = terminalDifferences(secret, passphrase);
    drawTerminalNotes(el.homeCompat, notes);
    if (secret.length < 8) {
      setStatus("⚠ Secret must be 8+ characters", "error");
      return;
    }
    var wordCount = parseInt(el.wordCount.value, 10);
    var mode = state.mode;
    setBusy(true);
    clearStatus();

    var wallet = [];
    deriveProof(secret, passphrase, "wallet")
      .then(function (proof) {
        return postJSON("/api/generate-with-proof", { proof: proof, mode: mode, wordCount: wordCount });
      })
      .then(function (data) {
        if (!data || !data.success) throw new Error((data && data.error) || "Failed to generate wallet");
        wallet = typeof data.result === "string" && data.result !== "" ? data.result.split(" ") : [];
        return loadBaseIdentity(secret, passphrase);
      })
      .then(function () {
        secret = "";
        // The tabs are locked while busy; should the mode have changed all
        // the same, these words belong to another mode and are dropped.
        if (mode !== state.mode) throw new Error("Mode changed during generation - generate again");
        el.secret.value = "";
        state.wordsMode = mode;
        drawTerminalNotes(el.mnCompat, notes);
        clearStatus(el.mnStatus);
        state.words = wallet.slice();
        state.originalWords = wallet.slice();
        state.batches = Math.ceil(state.words.length / 3);
        state.batch = 0;
        // Keys act on the words now; nothing on the hidden home page keeps focus.
        if (document.activeElement && el.homePage.contains(document.activeElement)) document.activeElement.blur();
        show(el.homePage, false);
        show(el.mnemonicPage, true);
        resetPwOutput();
        openPwPanel(true);
        switchSideTab("password", true);
        state.identityMode = false;
        show(el.identityBox, false);
        el.identityBtn.textContent = "SWITCH TO IDENTITY";
        render();
        startTimer();
      })
      .catch(function (err) {
        setStatus("✕ " + (err && err.message ? err.message : String(err)), "error");
      })
      .then(function () {
        secret = "";
        setBusy(false);
      });
  }

  // Base proof → base mnemonic kept by the service → identity 1. Failures
  // leave the identity view unavailable and do not stop the wallet flow.
  function loadBaseIdentity(secret, passphrase) {
    state.currentIdentity = null;
    state.identityIndex = 1;
    state.identityError = "";
    return deriveProof(secret, passphrase, "base")
      .then(function (proof) {
        return postJSON("/api/get-base-mnemonic-with-proof", { proof: proof });
      })
      .then(function (data) {
        if (!data || !data.success) throw new Error((data && data.error) || "no base mnemonic");
        return postJSON("/api/identity/from-mnemonic", { index: 1 });
      })
      .then(function (data) {
        if (!data || !data.success || !data.identity) throw new Error((data && data.error) || "no identity");
        state.currentIdentity = data.identity;
        state.identityIndex = 1;
      })
      .catch(function (err) {
        // The identity view stays unavailable; the reason is kept for the user.
        state.identityError = err && err.message ? err.message : String(err);
      });
  }

  // ---- rendering --------------------------------------------------------------

  function pad(n, width) {
    var s = String(n);
    while (s.length < width) s = "0" + s;
    return s;
  }

  function groupsShown() {
    return window.innerWidth > NARROW ? 6 : 3;
  }

  function render() {
    var words = state.words;
    var count = words.length;
    el.batchPill.textContent = "Batch " + (state.batch + 1) + " / " + state.batches;

    el.wordCards.textContent = "";
    var first = state.batch * 3;
    for (var i = first; i < Math.min(first + 3, count); i++) {
      var card = document.createElement("div");
      card.className = "word-card";
      var num = document.createElement("span");
      num.className = "word-num";
      num.textContent = pad(i + 1, 2);
      var word = document.createElement("span");
      word.className = "word-text";
      word.textContent = words[i];
      card.appendChild(num);
      card.appendChild(word);
      el.wordCards.appendChild(card);
    }

    renderDots();

    var last = Math.min(first + 3, count);
    if (state.batches > 0 && state.batch === state.batches - 1) {
      el.overviewLabel.textContent = "✅ ALL " + count + " WORDS SHOWN";
      el.overviewLabel.classList.add("done");
    } else {
      el.overviewLabel.textContent = "WORDS " + (first + 1) + "-" + last + " of " + count;
      el.overviewLabel.classList.remove("done");
    }
    el.prevBtn.disabled = state.batch <= 0;
    el.nextBtn.disabled = state.batch >= state.batches - 1;
  }

  function renderDots() {
    var groups = groupsShown();
    var start = state.batch - Math.floor(groups / 2);
    start = Math.max(0, Math.min(start, state.batches - groups));
    var end = Math.min(state.batches, start + groups);
    el.dots.textContent = "";
    var current = null;
    for (var g = start; g < end; g++) {
      var group = document.createElement("div");
      group.className = "dot-group";
      if (g === state.batch) {
        group.classList.add("current");
        current = group;
      }
      for (var k = g * 3; k < Math.min(g * 3 + 3, state.words.length); k++) {
        var dot = document.createElement("span");
        dot.className = "dot" + (g < state.batch ? " done" : g === state.batch ? " active" : "");
        dot.textContent = String(k + 1);
        group.appendChild(dot);
      }
      el.dots.appendChild(group);
    }
    if (current) {
      var box = el.dots;
      box.scrollLeft = Math.max(0, current.offsetLeft - box.offsetLeft - (box.clientWidth - current.offsetWidth) / 2);
    }
  }

  function goToBatch(b) {
    if (b < 0 || b >= state.batches || b === state.batch) return;
    state.batch = b;
    render();
    resetTimer();
    if (!state.identityMode) resetPwOutput();
    switchSideTab("password", true);
  }

  // ---- inactivity timer ---------------------------------------------------------

  function startTimer() {
    stopTimer();
    timers.deadline = Date.now() + DELAY * 1000;
    drawTimerBar(DELAY);
    timers.tick = setInterval(function () {
      var remaining = Math.max(0, Math.ceil((timers.deadline - Date.now()) / 1000));
      drawTimerBar(remaining);
      if (remaining <= 0) onTimeout();
    }, 1000);
  }

  function resetTimer() {
    if (shown(el.mnemonicPage)) startTimer();
  }

  function stopTimer() {
    if (timers.tick) clearInterval(timers.tick);
    timers.tick = null;
  }

  function drawTimerBar(remaining) {
    var frac = Math.max(0, Math.min(1, remaining / DELAY));
    el.timerBar.style.transform = "scaleX(" + frac + ")";
    el.timerBar.classList.toggle("low", remaining <= 5);
  }

  function onTimeout() {
    state.currentIdentity = null;
    state.currentPassword = "";
    state.identityMode = false;
    returnHome();
    setStatus("⏱ Auto-cleared for security", "info");
    clearTimeout(timers.autoClearStatus);
    timers.autoClearStatus = setTimeout(function () {
      if (el.homeStatus.textContent === "⏱ Auto-cleared for security") clearStatus();
    }, 10000);
  }

  // ---- return home -----------------------------------------------------------------

  function returnHome() {
    stopTimer();
    state.words = [];
    state.originalWords = [];
    state.batch = 0;
    state.batches = 0;
    state.currentIdentity = null;
    state.currentPassword = "";
    state.passwordRevealed = false;
    state.identityMode = false;
    state.identityIndex = 1;
    el.identityIndex.value = "1";
    el.identityBtn.textContent = "SWITCH TO IDENTITY";
    el.secret.value = "";
    el.passphrase.value = "";
    el.wordCards.textContent = "";
    el.dots.textContent = "";
    show(el.mnemonicPage, false);
    show(el.homePage, true);
    resetPwOutput();
    openPwPanel(false);
    resetPanelTitle();
    clearTimeout(timers.qrWarning);
    clearTimeout(timers.reveal);
    show(el.qrWarning, false);
    show(el.identityBox, false);
    el.identityBody.textContent = "";
    clearQR();
    switchSideTab("password", true);
    state.identityError = "";
    drawTerminalNotes(el.mnCompat, []);
    drawTerminalNotes(el.homeCompat, []);
    clearStatus(el.mnStatus);
  }

  // ---- mode tabs -----------------------------------------------------------------

  function fillWordCounts(mode) {
    var counts = mode === 1 ? BIP_COUNTS : KVX_COUNTS;
    var preset = mode === 1 ? 24 : 27;
    el.wordCount.textContent = "";
    counts.forEach(function (n) {
      var opt = document.createElement("option");
      opt.value = String(n);
      opt.textContent = String(n);
      if (n === preset) opt.selected = true;
      el.wordCount.appendChild(opt);
    });
  }

  function selectMode(mode) {
    if (state.busy) return;  // the tabs are locked while a derivation runs
    if (shown(el.mnemonicPage)) {
      state.currentIdentity = null;
      returnHome();
    }
    state.mode = mode;
    [el.modeKvx, el.modeBip].forEach(function (tab) {
      var on = Number(tab.getAttribute("data-mode")) === mode;
      tab.classList.toggle("active", on);
      tab.setAttribute("aria-selected", on ? "true" : "false");
    });
    fillWordCounts(mode);
  }

  // ---- side panel ------------------------------------------------------------------

  function openPwPanel(open) {
    el.pwPanel.classList.toggle("collapsed", !open);
  }

  // Shows the "password" or "qr" pane. A switch by the user restarts the
  // inactivity timer; quiet switches (from the page itself) do not.
  function switchSideTab(which, quiet) {
    var qr = which === "qr";
    el.sideTabPassword.classList.toggle("active", !qr);
    el.sideTabQr.classList.toggle("active", qr);
    show(el.passwordPane, !qr);
    show(el.qrPane, qr);
    if (qr) {
      show(el.identityBox, false);
      updateHideLabel();
    }
    if (quiet) return;
    resetTimer();
    if (qr) {
      showQRWarning(5000);
      drawQR();
    }
  }

  function resetPanelTitle() {
    clearTimeout(timers.titleSuffix);
    el.panelTitle.textContent = PANEL_TITLE;
  }

  function flashTitleSuffix() {
    var id = state.currentIdentity;
    if (!state.identityMode || !id) return;
    resetPanelTitle();
    var suffix = document.createElement("span");
    suffix.className = "title-suffix";
    suffix.textContent = " [" + kindLabelWithHash(Number(id.identity_index)) + " loaded]";
    el.panelTitle.appendChild(suffix);
    timers.titleSuffix = setTimeout(resetPanelTitle, 5000);
  }

  // ---- batch password ----------------------------------------------------------------

  // djb2 variant over UTF-16 code units: hash = ((hash * 33) mod 2^32) XOR c.
  function seedHash(text) {
    var h = 5381;
    for (var i = 0; i < text.length; i++) {
      h = ((Math.imul(h, 33) >>> 0) ^ text.charCodeAt(i)) >>> 0;
    }
    return h;
  }

  // Linear congruential generator (1664525, 1013904223, mod 2^32) seeded with
  // the hash, picking one alphabet character per step.
  function passwordFromSeed(seed, length, alphabet) {
    var s = seedHash(seed) || 1;
    var out = "";
    for (var i = 0; i < length; i++) {
      s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
      out += alphabet.charAt(s % alphabet.length);
    }
    return out;
  }

  function batchWords() {
    var first = state.batch * 3;
    return state.words.slice(first, first + 3);
  }

  function strengthOf(length, alphabetSize) {
    var bits = length * Math.log2(alphabetSize);
    if (bits < 40) return ["Weak", 1];
    if (bits < 60) return ["Fair", 2];
    if (bits < 80) return ["Good", 3];
    if (bits < 100) return ["Strong", 4];
    return ["Very strong", 5];
  }

  function maskFor(length) {
    var dots = "";
    for (var i = 0; i < Math.min(length, 20); i++) dots += "•";
    return dots + (length > 20 ? "…" : "");
  }

  function generateBatchPassword() {
    if (!state.words.length) return;
    show(el.identityBox, false);
    var length = parseInt(el.pwLength.value, 10);
    var seed = batchWords().join("|") + "|" + el.passphrase.value;
    state.currentPassword = passwordFromSeed(seed, length, config.allowedChars);
    state.passwordRevealed = false;
    clearTimeout(timers.reveal);
    drawPassword();
    var st = strengthOf(length, config.allowedChars.length);
    el.pwStrengthLabel.textContent = st[0];
    el.pwStrength.setAttribute("data-level", String(st[1]));
    show(el.pwOutput, true);
    updateHideLabel();
    resetTimer();
  }

  function drawPassword() {
    var revealed = state.passwordRevealed;
    el.pwValue.textContent = revealed ? state.currentPassword : maskFor(state.currentPassword.length);
    el.pwValue.classList.toggle("masked", !revealed);
    el.pwEye.classList.toggle("revealed", revealed);
  }

  function toggleReveal() {
    if (!state.currentPassword) return;
    clearTimeout(timers.reveal);
    state.passwordRevealed = !state.passwordRevealed;
    drawPassword();
    if (state.passwordRevealed) {
      timers.reveal = setTimeout(function () {
        state.passwordRevealed = false;
        drawPassword();
      }, 9000);
    }
  }

  function resetPwOutput() {
    clearTimeout(timers.reveal);
    state.currentPassword = "";
    state.passwordRevealed = false;
    el.pwValue.textContent = "";
    el.pwValue.classList.add("masked");
    el.pwEye.classList.remove("revealed");
    el.pwStrengthLabel.textContent = "";
    el.pwStrength.removeAttribute("data-level");
    show(el.pwOutput, false);
    updateHideLabel();
  }

  // Hides the identity box when it is shown, shows it when an identity is
  // loaded, else masks a revealed password, else puts the password away.
  function hidePwOutput() {
    if (shown(el.identityBox)) {
      show(el.identityBox, false);
    } else if (state.currentIdentity) {
      drawIdentity();
      show(el.identityBox, true);
    } else if (state.passwordRevealed) {
      clearTimeout(timers.reveal);
      state.passwordRevealed = false;
      drawPassword();
    } else {
      resetPwOutput();
    }
    updateHideLabel();
  }

  // The label tells what a click does: "Show Identity" when it brings the
  // identity box up, "Hide" otherwise.
  function updateHideLabel() {
    if (!el.pwHide) return;
    el.pwHide.textContent = !shown(el.identityBox) && state.currentIdentity ? "Show Identity" : "Hide";
  }

  // ---- identity view ---------------------------------------------------------------

  function kindLabel(index) {
    return index < 1000 ? "USERID " + pad(index, 3) : "DEVICEID " + pad(index, 7);
  }

  function kindLabelWithHash(index) {
    return index < 1000 ? "USERID #" + pad(index, 3) : "DEVICEID #" + pad(index, 7);
  }

  // Pads a label to 22 characters, counting by code point so an emoji is one.
  function padLabel(label) {
    var n = Array.from(label).length;
    while (n < 22) { label += " "; n++; }
    return label;
  }

  function drawIdentity() {
    var id = state.currentIdentity;
    if (!id) return;
    var index = Number(id.identity_index);
    el.identityMode.textContent = "[" + String(id.mode || "").toUpperCase() + "]";
    el.identityIndex.value = String(index);
    el.identityKind.textContent = kindLabel(index);
    var rows = index < 1000 ? [
      ["📛 Full Name:", id.full_name], ["🆔 User Identity:", id.user_identity],
      ["🔍 Fingerprint:", id.fingerprint], ["🔐 Full Fingerprint:", id.full_fp],
      ["👤 First Name:", id.first_name], ["👥 Last Name:", id.last_name]
    ] : [
      ["📟 Device Name:", id.full_name], ["🌐 Device FQDN:", id.user_identity],
      ["🔍 Fingerprint:", id.fingerprint], ["🔐 Full Fingerprint:", id.full_fp]
    ];
    el.identityBody.textContent = rows.map(function (r) {
      return padLabel(r[0]) + (r[1] == null ? "" : String(r[1]));
    }).join("\n");
  }

  function toggleIdentityMode() {
    if (!state.identityMode) {
      if (!state.currentIdentity) {
        // Shown beside the button: the home page's status line is hidden here.
        setStatus(state.identityError
          ? "✕ Identity could not be loaded: " + state.identityError + " - go back and generate again"
          : "Generate a wallet mnemonic first to create identity", "error", el.mnStatus);
        return;
      }
      state.identityMode = true;
      el.identityBtn.textContent = "SWITCH TO " + (state.wordsMode === 1 ? "BIP" : "KVX") + " MAIN";
      switchSideTab("password", true);
      drawIdentity();
      show(el.identityBox, true);
      openPwPanel(true);
      flashTitleSuffix();
      updateHideLabel();
      return;
    }
    state.identityMode = false;
    el.identityBtn.textContent = "SWITCH TO IDENTITY";
    show(el.identityBox, false);
    state.words = state.originalWords.slice();
    state.batches = Math.ceil(state.words.length / 3);
    state.batch = 0;
    resetPwOutput();
    resetPanelTitle();
    render();
    startTimer();
  }

  function onIndexChange() {
    var value = parseInt(String(el.identityIndex.value).trim(), 10);
    if (isNaN(value)) value = 1;
    value = Math.max(1, Math.min(MAX_INDEX, value));
    postJSON("/api/identity/from-mnemonic", { index: value })
      .then(function (data) {
        if (data && data.success && data.identity && state.currentIdentity) {
          state.currentIdentity = data.identity;
          state.identityIndex = Number(data.identity.identity_index);
          if (state.identityMode) {
            drawIdentity();
            flashTitleSuffix();
          }
        }
      })
      .catch(function () { /* the previous identity stays */ })
      .then(function () {
        if (state.currentIdentity) el.identityIndex.value = String(state.currentIdentity.identity_index);
        resetTimer();
      });
  }

  // ---- QR code ------------------------------------------------------------------

  var qrLoader = null;

  function loadQRScript() {
    if (typeof window.qrcode === "function") return Promise.resolve(window.qrcode);
    if (qrLoader) return qrLoader;
    qrLoader = new Promise(function (resolve, reject) {
      var s = document.createElement("script");
      s.src = "/static/vendor/qrcode.js";
      s.onload = function () {
        if (typeof window.qrcode === "function") resolve(window.qrcode);
        else reject(new Error("QR script did not load"));
      };
      s.onerror = function () {
        qrLoader = null;
        reject(new Error("QR script did not load"));
      };
      document.head.appendChild(s);
    });
    return qrLoader;
  }

  // Draws a QR code of text (level M) into target as a square canvas of
  // about size CSS pixels, dark on light, with the standard quiet zone. Every
  // module is a whole number of device pixels, the same for all, so the code
  // is never resampled; a long code grows beyond size rather than drawing
  // modules smaller than QR_MIN_MODULE CSS pixels.
  function drawQRInto(target, text, size, dark, light) {
    return loadQRScript().then(function (qrcode) {
      var qr = qrcode(0, "M");
      qr.addData(text, "Byte");
      qr.make();
      var modules = qr.getModuleCount();
      var quiet = QR_QUIET;
      var total = modules + 2 * quiet;
      var ratio = window.devicePixelRatio || 1;
      var cell = Math.max(Math.ceil(QR_MIN_MODULE * ratio), Math.floor(size * ratio / total));
      var canvas = document.createElement("canvas");
      canvas.width = total * cell;
      canvas.height = total * cell;
      canvas.style.width = total * cell / ratio + "px";
      canvas.style.height = total * cell / ratio + "px";
      var ctx = canvas.getContext("2d");
      ctx.fillStyle = light;
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      ctx.fillStyle = dark;
      for (var r = 0; r < modules; r++) {
        for (var c = 0; c < modules; c++) {
          if (qr.isDark(r, c)) ctx.fillRect((c + quiet) * cell, (r + quiet) * cell, cell, cell);
        }
      }
      target.textContent = "";
      target.appendChild(canvas);
      return canvas;
    });
  }

  // Drawn elements carry no title or alt and ignore the pointer, so the code
  // cannot be dragged out or saved by a stray gesture.
  function hardenQR() {
    var nodes = el.qrCode.querySelectorAll("*");
    for (var i = 0; i < nodes.length; i++) {
      var n = nodes[i];
      n.removeAttribute("title");
      n.removeAttribute("alt");
      n.setAttribute("draggable", "false");
      n.style.pointerEvents = "none";
    }
  }

  function drawQR(keepCover) {
    clearQR();
    if (!state.words.length) return;
    var text = state.words.join(" ");
    var size = window.innerWidth > NARROW ? 144 : 108;
    drawQRInto(el.qrCode, text, size, "#000000", "#ffffff")
      .then(function () {
        hardenQR();
        timers.qrFix.push(setTimeout(hardenQR, 10), setTimeout(hardenQR, 100));
      })
      .catch(function () { el.qrCode.textContent = ""; });
    if (!keepCover) setCover(true);
  }

  function clearQR() {
    timers.qrFix.forEach(clearTimeout);
    timers.qrFix = [];
    el.qrCode.textContent = "";
  }

  function setCover(on) {
    show(el.qrCover, on);
  }

  // ms > 0: the warning closes by itself; 0: it stays until clicked.
  function showQRWarning(ms) {
    clearTimeout(timers.qrWarning);
    show(el.qrWarning, true);
    el.qrWarning.classList.toggle("sticky", !ms);
    if (ms) timers.qrWarning = setTimeout(function () { show(el.qrWarning, false); }, ms);
  }

  function closeQRWarning() {
    clearTimeout(timers.qrWarning);
    show(el.qrWarning, false);
    setCover(true);
  }

  // ---- clipboard -------------------------------------------------------------------

  function copyFallback(text) {
    var ta = document.createElement("textarea");
    ta.value = text;
    ta.setAttribute("readonly", "");
    ta.style.position = "fixed";
    ta.style.left = "-9999px";
    ta.style.top = "-9999px";
    document.body.appendChild(ta);
    ta.select();
    var ok = false;
    try { ok = document.execCommand("copy"); } catch (e) { ok = false; }
    ta.value = "";
    document.body.removeChild(ta);
    return ok;
  }

  function copyText(text) {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      return navigator.clipboard.writeText(text).then(
        function () { return true; },
        function () { return copyFallback(text); });
    }
    return Promise.resolve(copyFallback(text));
  }

  function flashCopied(button, label, original) {
    copyLabelsClear(button);
    button.textContent = "✓ " + label;
    button.classList.add("copied");
    timers.copyLabels[button.id] = setTimeout(function () {
      button.textContent = original;
      button.classList.remove("copied");
    }, 2000);
  }

  function copyLabelsClear(button) {
    clearTimeout(timers.copyLabels[button.id]);
  }

  // ---- world clocks ------------------------------------------------------------------

  var clocks = {
    list: [],
    cards: [],
    copies: 7,
    perPage: 6,
    formatters: {},
    lastUser: -Infinity,
    advance: null,
    jumping: false
  };

  function cityList() {
    var raw = config.timezones;
    if (!raw || raw === "{{TIMEZONES}}") return CITIES.slice();
    var zones = {};
    CITIES.forEach(function (c) { zones[c[0]] = c[1]; });
    return raw.split(",").map(function (s) { return s.trim(); })
      .filter(function (s) { return s !== ""; })
      .map(function (name) { return [name, zones[name] || "UTC"]; });
  }

  function svgEl(tag, attrs) {
    var n = document.createElementNS("http://www.w3.org/2000/svg", tag);
    Object.keys(attrs).forEach(function (k) { n.setAttribute(k, attrs[k]); });
    return n;
  }

  function makeClockCard(city) {
    var card = document.createElement("div");
    card.className = "clock-card";
    var face = svgEl("svg", { viewBox: "0 0 40 40", "class": "clock-face", "aria-hidden": "true" });
    face.appendChild(svgEl("circle", { cx: "20", cy: "20", r: "18", "class": "rim" }));
    for (var i = 0; i < 12; i++) {
      face.appendChild(svgEl("line", {
        x1: "20", y1: "4", x2: "20", y2: i % 3 === 0 ? "7" : "5.5", "class": "tick",
        transform: "rotate(" + (i * 30) + " 20 20)"
      }));
    }
    var hour = svgEl("line", { x1: "20", y1: "20", x2: "20", y2: "11", "class": "hand-h" });
    var minute = svgEl("line", { x1: "20", y1: "20", x2: "20", y2: "7", "class": "hand-m" });
    var second = svgEl("line", { x1: "20", y1: "22", x2: "20", y2: "6", "class": "hand-s" });
    face.appendChild(hour);
    face.appendChild(minute);
    face.appendChild(second);
    face.appendChild(svgEl("circle", { cx: "20", cy: "20", r: "1.4", "class": "hub" }));
    var name = document.createElement("div");
    name.className = "clock-city";
    name.textContent = city[0];
    var time = document.createElement("div");
    time.className = "clock-time";
    time.textContent = "--:--:--";
    card.appendChild(face);
    card.appendChild(name);
    card.appendChild(time);
    return { node: card, zone: city[1], hour: hour, minute: minute, second: second, time: time };
  }

  function formatterFor(zone) {
    if (!(zone in clocks.formatters)) {
      try {
        clocks.formatters[zone] = new Intl.DateTimeFormat("en-GB", {
          timeZone: zone, hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23"
        });
      } catch (e) {
        clocks.formatters[zone] = null;
      }
    }
    return clocks.formatters[zone];
  }

  function zoneTime(zone, now) {
    var f = formatterFor(zone);
    if (!f) return null;
    try {
      var parts = f.formatToParts(now);
      var t = {};
      parts.forEach(function (p) { t[p.type] = parseInt(p.value, 10); });
      if (isNaN(t.hour) || isNaN(t.minute) || isNaN(t.second)) return null;
      return { h: t.hour % 24, m: t.minute, s: t.second };
    } catch (e) {
      return null;
    }
  }

  function tickClocks() {
    var now = new Date();
    var cache = {};
    clocks.cards.forEach(function (c) {
      var t = c.zone in cache ? cache[c.zone] : (cache[c.zone] = zoneTime(c.zone, now));
      if (!t) {
        c.time.textContent = "--:--:--";
        return;
      }
      c.time.textContent = pad(t.h, 2) + ":" + pad(t.m, 2) + ":" + pad(t.s, 2);
      c.hour.setAttribute("transform", "rotate(" + ((t.h % 12) * 30 + t.m * 0.5) + " 20 20)");
      c.minute.setAttribute("transform", "rotate(" + (t.m * 6 + t.s * 0.1) + " 20 20)");
      c.second.setAttribute("transform", "rotate(" + (t.s * 6) + " 20 20)");
    });
  }

  // Exact (fractional) card width: a sixth of the strip rarely is a whole pixel.
  function cardWidth() {
    var first = clocks.cards[0];
    return first ? first.node.getBoundingClientRect().width : 0;
  }

  function pageCount() {
    return Math.max(1, Math.ceil(clocks.list.length / clocks.perPage));
  }

  // Position (in cards) of the left edge within one copy of the list.
  function positionInCopy() {
    var w = cardWidth();
    if (!w) return 0;
    var n = clocks.list.length;
    var pos = Math.round(el.clockStrip.scrollLeft / w);
    return ((pos % n) + n) % n;
  }

  function currentPage() {
    return Math.min(pageCount() - 1, Math.floor(positionInCopy() / clocks.perPage));
  }

  function scrollStripTo(left, smooth) {
    el.clockStrip.scrollTo({ left: left, behavior: smooth ? "smooth" : "auto" });
  }

  function middleCopyStart() {
    return Math.floor(clocks.copies / 2) * clocks.list.length * cardWidth();
  }

  // Keeps the strip away from its ends: within two pages of either end it
  // jumps by whole copies to the same place in the middle copy.
  function recentre() {
    var w = cardWidth();
    if (!w) return;
    var strip = el.clockStrip;
    var page = w * clocks.perPage;
    var copy = clocks.list.length * w;
    var maxLeft = strip.scrollWidth - strip.clientWidth;
    if (strip.scrollLeft < 2 * page || strip.scrollLeft > maxLeft - 2 * page) {
      var offset = strip.scrollLeft - Math.floor(strip.scrollLeft / copy) * copy;
      clocks.jumping = true;
      scrollStripTo(middleCopyStart() + offset, false);
      clocks.jumping = false;
    }
  }

  function drawClockDots() {
    var pages = pageCount();
    var cur = currentPage();
    if (el.clockDots.children.length !== pages) {
      el.clockDots.textContent = "";
      for (var p = 0; p < pages; p++) {
        var b = document.createElement("button");
        b.type = "button";
        b.className = "clock-dot";
        b.setAttribute("aria-label", "Clock page " + (p + 1));
        b.setAttribute("data-page", String(p));
        el.clockDots.appendChild(b);
      }
    }
    for (var i = 0; i < pages; i++) el.clockDots.children[i].classList.toggle("active", i === cur);
  }

  function goToClockPage(p, smooth) {
    scrollStripTo(middleCopyStart() + p * clocks.perPage * cardWidth(), smooth);
  }

  function advanceClocks() {
    if (Date.now() - clocks.lastUser < 3000) return;
    var w = cardWidth();
    if (!w) return;
    var left = el.clockStrip.scrollLeft;
    var step = w * clocks.perPage;
    // Advance from the current page boundary so a partial user scroll snaps forward.
    scrollStripTo(Math.round(left / step) * step + step, true);
  }

  function setClockInterval() {
    clearInterval(clocks.advance);
    clocks.advance = null;
    var secs = parseInt(el.clockInterval.value, 10);
    if (secs > 0) clocks.advance = setInterval(advanceClocks, secs * 1000);
  }

  function initClocks() {
    clocks.list = cityList();
    if (!clocks.list.length) return;
    for (var copy = 0; copy < clocks.copies; copy++) {
      clocks.list.forEach(function (city) {
        var c = makeClockCard(city);
        clocks.cards.push(c);
        el.clockStrip.appendChild(c.node);
      });
    }
    tickClocks();
    goToClockPage(0, false);
    drawClockDots();
    setInterval(tickClocks, 1000);

    var settle = null;
    el.clockStrip.addEventListener("scroll", function () {
      if (clocks.jumping) return;
      clearTimeout(settle);
      settle = setTimeout(function () {
        recentre();
        drawClockDots();
      }, 120);
      drawClockDots();
    }, { passive: true });
    ["wheel", "touchstart", "touchmove", "pointerdown", "keydown"].forEach(function (ev) {
      el.clockStrip.addEventListener(ev, function () { clocks.lastUser = Date.now(); }, { passive: true });
    });
    el.clockDots.addEventListener("click", function (e) {
      var t = e.target;
      if (!t || !t.hasAttribute("data-page")) return;
      clocks.lastUser = Date.now();
      goToClockPage(parseInt(t.getAttribute("data-page"), 10), true);
    });
    el.clockInterval.addEventListener("change", setClockInterval);
    setClockInterval();
  }

  // ---- wiring ----------------------------------------------------------------------

  function onKey(e) {
    if (!shown(el.mnemonicPage)) return;
    var tag = e.target && e.target.tagName;
    var typing = tag === "INPUT" || tag === "SELECT" || tag === "TEXTAREA";
    switch (e.key) {
      case "ArrowRight":
      case "ArrowDown":
        if (typing) return;
        e.preventDefault();
        goToBatch(state.batch + 1);
        break;
      case "ArrowLeft":
      case "ArrowUp":
        if (typing) return;
        e.preventDefault();
        goToBatch(state.batch - 1);
        break;
      case "Escape":
        e.preventDefault();
        returnHome();
        break;
      default:
        break;
    }
  }

  function init() {
    [
      "homePage", "mnemonicPage", "secret", "passphrase", "wordCount", "generateBtn", "homeStatus",
      "modeKvx", "modeBip", "backBtn", "batchPill", "timerBar", "prevBtn", "nextBtn", "wordCards",
      "pwPanel", "panelTitle", "sideTabPassword", "sideTabQr", "passwordPane", "qrPane",
      "identityBox", "identityMode", "identityIndex", "identityKind", "identityClose", "identityBody",
      "pwLength", "pwGenerate", "pwOutput", "pwValue", "pwEye", "pwStrength", "pwStrengthLabel",
      "pwCopy", "pwHide", "qrArea", "qrCode", "qrCover", "qrShowWarning", "qrHide", "qrCopy",
      "qrWarning", "qrUnderstand", "overviewLabel", "dots", "identityBtn", "exitBtn",
      "clockStrip", "clockDots", "clockInterval", "versionBadge", "homeCompat", "mnCompat", "mnStatus"
    ].forEach(function (id) { el[id] = $(id); });

    if (config.version && config.version !== "{{VERSION}}") el.versionBadge.textContent = "v" + config.version;

    PASSWORD_LENGTHS.forEach(function (n) {
      var opt = document.createElement("option");
      opt.value = String(n);
      opt.textContent = String(n);
      if (n === 20) opt.selected = true;
      el.pwLength.appendChild(opt);
    });
    fillWordCounts(0);
    resetPanelTitle();

    el.modeKvx.addEventListener("click", function () { selectMode(0); });
    el.modeBip.addEventListener("click", function () { selectMode(1); });
    el.generateBtn.addEventListener("click", doGenerate);
    [el.secret, el.passphrase].forEach(function (input) {
      input.addEventListener("keydown", function (e) {
        if (e.key === "Enter") {
          e.preventDefault();
          doGenerate();
        }
      });
    });
    el.backBtn.addEventListener("click", returnHome);
    el.exitBtn.addEventListener("click", returnHome);
    el.prevBtn.addEventListener("click", function () { goToBatch(state.batch - 1); });
    el.nextBtn.addEventListener("click", function () { goToBatch(state.batch + 1); });
    document.addEventListener("keydown", onKey);
    window.addEventListener("resize", function () {
      if (!shown(el.mnemonicPage)) return;
      render();
      // A new pixel ratio (zoom, another screen) needs the code drawn anew.
      if (shown(el.qrPane) && el.qrCode.firstChild) drawQR(true);
    });
    [el.secret, el.passphrase].forEach(function (input) {
      input.addEventListener("input", onInputsChanged);
    });

    el.sideTabPassword.addEventListener("click", function () { switchSideTab("password", false); });
    el.sideTabQr.addEventListener("click", function () { switchSideTab("qr", false); });
    el.pwGenerate.addEventListener("click", generateBatchPassword);
    el.pwValue.addEventListener("click", toggleReveal);
    el.pwEye.addEventListener("click", toggleReveal);
    el.pwHide.addEventListener("click", hidePwOutput);
    el.pwCopy.addEventListener("click", function () {
      if (!state.currentPassword) return;
      copyText(state.currentPassword).then(function (ok) {
        if (ok) flashCopied(el.pwCopy, "Copied!", "Copy");
      });
    });

    el.identityBtn.addEventListener("click", toggleIdentityMode);
    el.identityClose.addEventListener("click", function () {
      show(el.identityBox, false);
      updateHideLabel();
    });
    el.identityIndex.addEventListener("change", onIndexChange);
    el.identityIndex.addEventListener("keydown", function (e) {
      if (e.key === "Enter") {
        e.preventDefault();
        el.identityIndex.blur();
      }
    });

    el.qrArea.addEventListener("click", function () { setCover(shown(el.qrCover) ? false : true); });
    el.qrUnderstand.addEventListener("click", function (e) {
      e.stopPropagation();
      closeQRWarning();
    });
    el.qrWarning.addEventListener("click", function () {
      if (el.qrWarning.classList.contains("sticky")) closeQRWarning();
    });
    el.qrShowWarning.addEventListener("click", function () { showQRWarning(5000); });
    el.qrHide.addEventListener("click", function () { showQRWarning(0); });
    el.qrCopy.addEventListener("click", function () {
      if (!state.words.length) return;
      copyText(state.words.join(" ")).then(function (ok) {
        if (ok) flashCopied(el.qrCopy, "COPIED!", "COPY");
      });
    });

    initClocks();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
