// Feeds arbitrary bytes to corvantine_command as a console command.
//
// The entry point promises a reply or NULL for any NUL-terminated text, never a crash,
// and a reply the caller owns; ASan and UBSan turn any breach of that promise (overflow,
// use after free, leak of a reply, undefined behaviour) into a finding. libFuzzer calls
// this on the process's initial thread, which is the only thread the library accepts.
// The GLib main context is never iterated here, so only the synchronous part of each
// command runs; work a command starts stays queued.
#include <CorvantineNative.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // libFuzzer's bytes carry no terminator; the copy gives the text its NUL. An embedded
  // NUL simply ends the text early, as it would for the desktop program.
  std::vector<char> text(size + 1, '\0');
  if (size > 0) {
    std::memcpy(text.data(), data, size);
  }
  char *reply = corvantine_command(text.data());
  corvantine_free(reply);
  return 0;
}
