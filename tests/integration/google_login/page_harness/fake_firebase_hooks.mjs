// Module hooks standing in for Google's CDN: the two SDK modules of the pinned version resolve to fakes whose
// behaviour the browser script sets up; any other remote address fails as it would offline.
const SDK = "https://www.gstatic.com/firebasejs/12.11.0/";

const APP = `
const fake = globalThis.__fakeFirebase;
export function initializeApp(config) {
  fake.report.initializeApp = config;
  return { name: "[DEFAULT]", options: config };
}
`;

const AUTH = `
const fake = globalThis.__fakeFirebase;
export function getAuth(app) { return { app }; }
export async function getRedirectResult(auth) {
  const s = fake.scenario;
  if (s.fail) throw s.fail.code === undefined ? new Error(s.fail.message) : Object.assign(new Error(s.fail.message), { code: s.fail.code });
  if (!s.returning) return null;
  return {
    user: { getIdToken: async () => "firebase-id-token-not-for-the-relay" },
    providerId: "google.com",
    googleIdToken: s.googleIdToken,
  };
}
export class GoogleAuthProvider {
  constructor() { this.parameters = {}; }
  setCustomParameters(parameters) { this.parameters = parameters; return this; }
  static credentialFromResult(result) {
    return result.googleIdToken === undefined ? null : { idToken: result.googleIdToken, accessToken: "access" };
  }
}
export async function signInWithRedirect(auth, provider) {
  fake.report.redirect = { parameters: provider.parameters, options: auth.app.options };
}
`;

let offline = false;
export async function initialize(data) {
  offline = Boolean(data && data.offline);
}

export async function resolve(specifier, context, next) {
  if (specifier.startsWith("https://")) return { url: specifier, shortCircuit: true };
  return next(specifier, context);
}

export async function load(url, context, next) {
  if (url.startsWith("https://")) {
    if (offline) throw new TypeError("Failed to fetch dynamically imported module: " + url);
    if (url === SDK + "firebase-app.js") return { format: "module", source: APP, shortCircuit: true };
    if (url === SDK + "firebase-auth.js") return { format: "module", source: AUTH, shortCircuit: true };
    throw new TypeError("unexpected remote module: " + url);
  }
  return next(url, context);
}
