/*
 * Builds the HTML page the sign-in relay serves by joining a fixed page start, the Firebase
 * settings as a JSON object, the relay's state as a JSON string, and a fixed script end. Both
 * inserted values pass through escape_json_for_html, so their text cannot close the script element
 * around them. On its first visit the script starts Google's redirect sign-in. On the return it
 * posts either the Google ID token or an error code to /relay, together with the state.
 */
#include "google_login/relay_page.hpp"

#include "common/json_text.hpp"

namespace qm::google_login {
namespace {

// The SDK is loaded from the address under which Google publishes this exact version, so the page never picks up
// an SDK nobody tested it with.
constexpr std::string_view kPageStart = R"PAGE(<!doctype html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillmora — entrada com Google</title>
<style>
body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: #0b1220; color: #e8eefc; font: 16px/1.5 system-ui, sans-serif; }
main { text-align: center; padding: 2rem; max-width: 28rem; }
h1 { font-size: 1.1rem; letter-spacing: 0.08em; text-transform: uppercase; color: #7fa8ff; margin-bottom: 0.75rem; }
</style>
</head>
<body>
<main>
<h1>Quillmora</h1>
<p id="msg">Abrindo o Google…</p>
</main>
<script type="module">
const CONFIG = )PAGE";

// Closes the CONFIG statement and opens STATE; the leading ";" of kPageEnd closes STATE, so the
// script reads const CONFIG = {...}; const STATE = "...";.
constexpr std::string_view kBetweenConfigAndState = ";\nconst STATE = ";

// The relay wants the Google OAuth ID token of the credential: the program signs in to Firebase with a Google
// credential built from it, which a Firebase ID token cannot become.
constexpr std::string_view kPageEnd = R"PAGE(;
const SDK = "https://www.gstatic.com/firebasejs/12.11.0/";
const msg = document.getElementById("msg");
const show = (text) => { msg.textContent = text; };
const post = (fields) => fetch("/relay", {
  method: "POST",
  headers: { "content-type": "application/json" },
  body: JSON.stringify({ state: STATE, ...fields }),
});
try {
  const [app, auth] = await Promise.all([import(SDK + "firebase-app.js"), import(SDK + "firebase-auth.js")]);
  const instance = auth.getAuth(app.initializeApp(CONFIG));
  const result = await auth.getRedirectResult(instance);
  if (result) {
    show("Confirmando a entrada no Quillmora…");
    const credential = auth.GoogleAuthProvider.credentialFromResult(result);
    const token = credential ? credential.idToken : undefined;
    if (!token) throw Object.assign(new Error("the Google credential carries no ID token"), { code: "google_id_token_missing" });
    const response = await post({ id_token: token });
    show(response.ok
      ? "Tudo certo. Pode voltar ao Quillmora."
      : "Não foi possível completar a entrada. Volte ao Quillmora e tente de novo.");
  } else {
    const provider = new auth.GoogleAuthProvider();
    provider.setCustomParameters({ prompt: "select_account" });
    await auth.signInWithRedirect(instance, provider);
  }
} catch (err) {
  const text = String(err?.code ?? err);
  try { await post({ error: text }); } catch {}
  show("A entrada com Google não completou neste navegador. Volte ao Quillmora e use e-mail e senha — nada foi bloqueado.");
}
</script>
</body>
</html>
)PAGE";

}  // namespace

std::string escape_json_for_html(std::string_view json) {
  std::string out;
  // The output is never shorter than the input, because each byte is either copied or replaced by
  // a longer escape.
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two trailing bytes; the loop's own increment passes the first one.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string render_relay_page(const RelayConfig& config, std::string_view state) {
  // An ordered object keeps the keys in insertion order, so the same inputs give the same page
  // text.
  OrderedJson settings = OrderedJson::object();
  settings["apiKey"] = config.api_key;
  settings["authDomain"] = config.auth_domain;
  settings["projectId"] = config.project_id;

  std::string page;
  // The 256 is an allowance for the settings' size; a longer text only makes the string grow.
  page.reserve(kPageStart.size() + kPageEnd.size() + 256 + state.size());
  page += kPageStart;
  page += escape_json_for_html(json_text(settings));
  page += kBetweenConfigAndState;
  // The state becomes a quoted JSON string, so any quote or backslash in it stays inside the
  // JavaScript literal.
  page += escape_json_for_html(json_string_literal(state));
  page += kPageEnd;
  return page;
}

}  // namespace qm::google_login
