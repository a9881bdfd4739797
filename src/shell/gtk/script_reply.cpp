#include "shell/gtk/script_reply.hpp"

#include "shell/bridge_protocol.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace qm::shell::gtk {
namespace {

// Reply values only carry a string across to the page; any context can make one.
JSCContext* reply_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

}  // namespace

struct ScriptReply::Pending {
  WebKitScriptMessageReply* reply;
  GWeakRef view;

  // Main thread only.
  static void finish(Pending* pending, const std::string& envelope) {
    if (GObject* view = static_cast<GObject*>(g_weak_ref_get(&pending->view))) {
      JSCValue* value = jsc_value_new_string(reply_context(), envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
      g_object_unref(view);
    }
    webkit_script_message_reply_unref(pending->reply);
    g_weak_ref_clear(&pending->view);
    delete pending;
  }
};

ScriptReply::ScriptReply(GtkShell& shell, WebKitScriptMessageReply* reply, WebKitWebView* view, std::string command)
    : shell_(shell), pending_(new Pending{webkit_script_message_reply_ref(reply), {}}), command_(std::move(command)) {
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
