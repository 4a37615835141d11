#pragma once
// What the network area needs of the display: the hidden page view of the page renders can be
// made once the application has one. The command harness has no display and never calls this;
// its renders then fail to obtain the view.

namespace shell {
class App;
}

namespace vantle::network {

// Main thread, once the editor window exists.
void install_display(shell::App& app);

} // namespace vantle::network
