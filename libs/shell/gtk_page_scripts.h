// The scripts the GTK shell runs in every page before the page's own: the
// core interface (window.__LUMARION__) and the dialog addition (alert,
// confirm). Outside links need no script: every click on one, whatever its
// target or the keys held, reaches the view's navigation policy.
#pragma once

#include <string>

namespace shell {

// `can_listen`: whether the window may listen to events; when it may not,
// listen() rejects.
std::string core_interface_script(const std::string& label, const std::string& image_scheme, bool can_listen);
extern const char kDialogScript[];

}  // namespace shell
