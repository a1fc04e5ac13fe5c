#pragma once
// Whether WebKit's web-process sandbox can run on this machine.
//
// WebKit's sandbox starts the web process under bubblewrap, which needs unprivileged user
// namespaces. Where the kernel or the security policy refuses them (a chroot, a container,
// a distribution that restricts them), the web process cannot start at all and the
// window stays blank, so the sandbox is asked for only where it can work.

namespace desktop::web_sandbox {

/// True when a child process can make a user namespace and, inside it, a mount namespace
/// (what bubblewrap does first). Forks once; a few milliseconds. Any thread, before the
/// first web view exists.
bool available();

}  // namespace desktop::web_sandbox
