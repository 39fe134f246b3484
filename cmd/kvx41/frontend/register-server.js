// Registration page script: counts the code's remaining time down.
(function () {
  "use strict";
  var timer = document.getElementById("timer");
  var left = parseInt(timer.textContent, 10) || 0;
  var tick = setInterval(function () {
    left -= 1;
    if (left > 0) {
      timer.textContent = left + "s";
    } else {
      clearInterval(tick);
      timer.textContent = "Expired";
    }
  }, 1000);
})();
