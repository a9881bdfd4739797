#pragma once
// Settles one page call. The answer may come from any thread and after the window has gone: it is carried to
// the main thread, and dropped quietly when the web view no longer exists.
#include <webkit2/webkit2.h>

#include <string>

#include "app/invocation.hpp"

namespace qm::shell::gtk {

class GtkShell;

class ScriptReply final : public app::Reply {
 public:
  // `context` is the engine context of the message answered; the answer is made in it.
  ScriptReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view,
              std::string command);
  ~ScriptReply() override;
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

 protected:
  void deliver(bool ok, std::string json_text) override;

 private:
  struct Pending;
  void send(std::string envelope);

  GtkShell& shell_;
  Pending* pending_;  // handed to the main thread on delivery
  std::string command_;
};

}  // namespace qm::shell::gtk
