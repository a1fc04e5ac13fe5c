#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output/SpeechOutput.h"
#include "platform/SoundDevice.h"
#include "records/StudioPreferences.h"
#include "runtime/MainLoop.h"
#include "runtime/Uuid.h"
#include "studio/Line.h"

namespace corvantine {

/// The engine behind the console: device choice, microphone capture, the lines and the
/// worker that translates and speaks them, mute, test tone and the user's notice.
/// Main thread only.
class Studio {
public:
    explicit Studio(MainLoop& loop);

    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    // Observable state, read into every snapshot.
    const std::vector<SoundDevice>& devices() const { return devices_; }
    const std::string& inputID() const { return inputID_; }
    const std::string& outputID() const { return outputID_; }
    const std::vector<Line>& lines() const { return lines_; }
    bool listening() const { return listening_; }
    bool requesting() const { return requesting_; }
    bool muted() const { return muted_; }
    bool manuallyMuted() const { return manuallyMuted_; }
    bool testingOutput() const { return testingOutput_; }
    const std::string& draft() const { return draft_; }
    double level() const { return level_; }
    const std::string& notice() const { return notice_; }
    void setNotice(std::string notice) { notice_ = std::move(notice); }
    const StudioPreferences& preferences() const { return preferences_; }

    /// Physical devices that can record, in device-list order.
    std::vector<SoundDevice> inputs() const;
    /// Virtual devices that can record and play, in device-list order.
    std::vector<SoundDevice> outputs() const;
    /// The OBS output first when the OBS link is configured, then one per entry of `outputs`.
    std::vector<SpeechOutput> destinations() const;
    /// Lines still pending (waiting, translating, synthesizing or playing).
    std::size_t queueCount() const;

private:
    MainLoop& loop_;
    std::vector<SoundDevice> devices_;
    std::string inputID_;
    std::string outputID_;
    std::vector<Line> lines_;
    bool listening_ = false;
    bool requesting_ = false;
    bool muted_ = true;
    bool manuallyMuted_ = false;
    bool testingOutput_ = false;
    std::string draft_;
    double level_ = 0;
    std::string notice_;
    StudioPreferences preferences_;
    bool obsConfigured_ = false;
    Uuid microphoneToken_ = Uuid::make();
    Uuid routeToken_ = Uuid::make();
    Uuid workToken_ = Uuid::make();

    friend class StudioTestAccess;
};

}  // namespace corvantine
