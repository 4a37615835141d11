// Shows the capabilities the desktop application publishes to its pages, when present.
(function () {
  const capabilities = window.__VANTLE_DESKTOP_CAPABILITIES__;
  if (capabilities === undefined) return;
  document.getElementById("capabilities-value").textContent = JSON.stringify(capabilities, null, 2);
  document.getElementById("capabilities").hidden = false;
})();
