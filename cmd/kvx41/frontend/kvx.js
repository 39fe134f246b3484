// Main page script: reads the configuration block the service filled in and
// shows whether the service answers.
(function () {
  "use strict";
  var config = {};
  try {
    config = JSON.parse(document.getElementById("app-config").textContent);
  } catch (e) {
    config = {};
  }
  var status = document.getElementById("service-status");
  fetch("/health")
    .then(function (r) { return r.json(); })
    .then(function (h) {
      status.textContent = "Service " + h.status + ", version " + (config.version || h.version) + ".";
    })
    .catch(function () {
      status.textContent = "The service does not answer.";
    });
})();
