#include "shell/gtk/script_reply.hpp"

#include "shell/bridge_protocol.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace qm::shell::gtk {

struct ScriptReply::Pending {
  WebKitScriptMessageReply* reply;
  // The context the message came in. WebKit reads the answer under the lock of that same context, its own shared
  // one, so the answer's value is made there: a value from any other engine context (each has its own heap and
  // its own table of atom strings) is read, copied and freed against the wrong one, and the program sooner or
  // later aborts in one of the engine's deferred frees.
  JSCContext* context;
  GWeakRef view;

  // Main thread only.
  static void finish(Pending* pending, const std::string& envelope) {
    if (GObject* view = static_cast<GObject*>(g_weak_ref_get(&pending->view))) {
      JSCValue* value = jsc_value_new_string(pending->context, envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
      g_object_unref(view);
    }
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    g_weak_ref_clear(&pending->view);
    delete pending;
  }
};

ScriptReply::ScriptReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view,
                         std::string command)
    : shell_(shell),
      pending_(new Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}}),
      command_(std::move(command)) {
  g_weak_ref_init(&pending_->view, view);
}

ScriptReply::~ScriptReply() {
  // A call its handler dropped unanswered still settles, so the page never waits forever.
  if (pending_) send(reply_envelope(false, json_string_literal("Command " + command_ + " ended without an answer")));
}

void ScriptReply::deliver(bool ok, std::string json_text) { send(reply_envelope(ok, json_text)); }

void ScriptReply::send(std::string envelope) {
  Pending* pending = std::exchange(pending_, nullptr);
  if (!pending) return;
  if (shell_.on_main_thread()) {
    Pending::finish(pending, envelope);
    return;
  }
  shell_.run_on_main([pending, envelope = std::move(envelope)] { Pending::finish(pending, envelope); });
}

}  // namespace qm::shell::gtk
