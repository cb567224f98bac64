#pragma once
// The web view's three schemes of ours:
//   fennlow://localhost/…         the embedded page, under the content-security policy
//   fennlow-ipc://localhost/CMD   the page's calls: POST with a JSON or raw body and x- headers
//   fennlow-asset://localhost/B64 local files within the asset scope, with byte ranges
// The page's origin is fennlow://localhost; the other two answer it with CORS.
// Media elements cannot play from a scheme of ours in WebKitGTK, so the page
// loads local files from the shell's loopback file server when that runs; the
// file scheme serves them otherwise.
#include <webkit2/webkit2.h>

#include <memory>

#include "ipc/dispatcher.h"
#include "shell/gtk/gtk_shell.h"

namespace fennlow {

inline constexpr const char* kPageScheme = "fennlow";
inline constexpr const char* kPageOrigin = "fennlow://localhost";
inline constexpr const char* kPageUrl = "fennlow://localhost/index.html";

class WebSchemes {
 public:
  WebSchemes(GtkShell& shell, Dispatcher& dispatcher);
  // Registers the schemes on the context and marks them secure and CORS-enabled.
  void install(WebKitWebContext* context);
  // Ends the calls of the page in `view` when it reloads or leaves: WebKit
  // drops their answers, so the engine runs made for them stop.
  void watch_page(WebKitWebView* view);
  // How many preflights the command scheme has answered: WebKit sends one for a call it
  // must ask about first, and a call that waits for one takes two trips. Main thread only.
  int ipc_preflights() const { return ipc_preflights_; }

 private:
  static void on_page(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset(WebKitURISchemeRequest* request, gpointer self);
  void serve_ipc(WebKitURISchemeRequest* request);
  void serve_asset_file(WebKitURISchemeRequest* request);

  GtkShell& shell_;
  Dispatcher& dispatcher_;
  // Set when the page that made the calls goes; the main thread only.
  std::shared_ptr<CancelSignal> page_gone_ = std::make_shared<CancelSignal>();
  int ipc_preflights_ = 0;
};

// Whether a URI belongs to the page's own origin.
bool is_page_uri(const char* uri);

}  // namespace fennlow
