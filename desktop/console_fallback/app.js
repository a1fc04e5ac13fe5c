// The built-in page of builds without the web console: it shows which window it is in
// and polls the studio through the bridge every 200 ms, one poll in flight at a time.
"use strict";

function call(cmd, args) {
  return window.webkit.messageHandlers.corvantine.postMessage({ cmd: cmd, args: args || {} });
}

const label = window.__CORVANTINE_WINDOW__ || "main";
document.getElementById("window").textContent = label === "captions" ? "悬浮字幕" : "控制台";

async function poll() {
  try {
    const snapshot = await call("studio_command", { command: { action: "snapshot" } });
    window.__corvantineLastSnapshot = snapshot;
    document.getElementById("status").textContent =
      (snapshot.listening ? "正在听译" : "未在听译") + " · 共 " + snapshot.lines.length + " 条";
    document.getElementById("notice").textContent = snapshot.notice || "";
  } catch (error) {
    document.getElementById("notice").textContent = error.message;
  }
  setTimeout(poll, 200);
}
poll();
