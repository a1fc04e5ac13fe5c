// SampleChooser over GtkFileChooserNative (portal-aware): the dialog "选择已获授权的录音"
// with the one filter "WAV 录音" for "*.wav" in any letter case, modal to the given window.
#pragma once

#include "sample_chooser.h"

typedef struct _GtkWindow GtkWindow;

namespace desktop::voice {

class GtkSampleChooser final : public SampleChooser {
public:
    // `parent` may be null; it must outlive every choose_sample call. Main thread only.
    explicit GtkSampleChooser(GtkWindow* parent = nullptr) : parent_(parent) {}

    // Shows the dialog on the main thread (through the GLib default main context, which
    // the GTK main loop iterates) and waits on the calling worker thread for the answer.
    std::optional<std::filesystem::path> choose_sample() override;

private:
    GtkWindow* parent_;
};

}  // namespace desktop::voice
