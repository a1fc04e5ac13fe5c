// The built-in page of builds without the web console: it shows which window it is in
// and polls the studio through the bridge every 200 ms, one poll in flight at a time.
"use strict";

function call(cmd, args) {
  return window.webkit.messageHandlers.corvantine.postMessage({ cmd: cmd, args: args || {} });
}

const label = window.__CORVANTINE_WINDOW__ || "main";
document.getElementById("window").textContent = label === "captions" ? "悬浮字幕" : "控制台";

// Writes only what changed: an identical write still costs a layout and a repaint.
function show(id, text) {
  const element = document.getElementById(id);
  if (element.textContent !== text) element.textContent = text;
}

async function poll() {
  try {
    const snapshot = await call("studio_command", { command: { action: "snapshot" } });
    window.__corvantineLastSnapshot = snapshot;
    show("status", (snapshot.listening ? "正在听译" : "未在听译") + " · 共 " + snapshot.lines.length + " 条");
    show("notice", snapshot.notice || "");
  } catch (error) {
    show("notice", error.message);
  }
  setTimeout(poll, 200);
}
poll();
