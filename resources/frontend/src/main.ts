import "./style.css";
import { commands, errorText, hasPageApi } from "./api";
import { App } from "./ui/app";
import { showError } from "./ui/notify";

// Uncaught errors of the page go to the program's error log with their stack, and are shown.
function report(message: string, stack: string): void {
  showError("Something went wrong in the interface", message);
  if (hasPageApi()) void commands.logError(message, stack || "(no stack)", "window").catch(() => {});
}

window.addEventListener("error", (e) => report(e.message || errorText(e.error), e.error?.stack ?? `${e.filename}:${e.lineno}:${e.colno}`));
window.addEventListener("unhandledrejection", (e) => {
  const reason = e.reason;
  report(`Unhandled rejection: ${errorText(reason)}`, reason instanceof Error ? (reason.stack ?? "") : "");
});

const app = new App(document.getElementById("app")!);
void app.start();
