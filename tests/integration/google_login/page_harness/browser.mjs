// A stand-in for the default browser: fetches the relay's page, runs its module script against fake Firebase
// modules and a one-element document, lets its requests reach the real relay, and prints what happened as JSON.
// Usage: node browser.mjs <page address> <scenario JSON>
import { register } from "node:module";

const [address, scenarioText] = process.argv.slice(2);
const scenario = JSON.parse(scenarioText);
register("./fake_firebase_hooks.mjs", { parentURL: import.meta.url, data: { offline: Boolean(scenario.offline) } });

const report = { messages: [], initializeApp: null, redirect: null, requests: [] };
const finish = (code) => {
  process.stdout.write(JSON.stringify(report));
  process.exit(code);
};
setTimeout(() => { report.timedOut = true; finish(3); }, 10000).unref();

globalThis.__fakeFirebase = { scenario, report };
let text = "Abrindo o Google…";
const msg = {
  get textContent() { return text; },
  set textContent(value) { text = value; report.messages.push(value); },
};
globalThis.document = { getElementById: (id) => (id === "msg" ? msg : null) };

// Same-origin requests of the page go to the relay that served it.
const origin = new URL(address);
const realFetch = globalThis.fetch;
globalThis.fetch = async (path, init = {}) => {
  const entry = { path, method: init.method, headers: init.headers, body: init.body };
  report.requests.push(entry);
  const response = await realFetch(new URL(path, origin), init);
  entry.status = response.status;
  return response;
};

try {
  const page = await (await realFetch(address)).text();
  const open = '<script type="module">\n';
  const script = page.slice(page.indexOf(open) + open.length, page.lastIndexOf("</script>"));
  await import("data:text/javascript;base64," + Buffer.from(script).toString("base64"));
} catch (error) {
  report.uncaught = String(error);
}
finish(0);
