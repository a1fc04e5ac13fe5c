#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/Snapshot.h"
#include "records/StudioPreferences.h"
#include "studio/Line.h"
#include "studio/TranslationJob.h"

namespace corvantine {

/// Listening to another application's sound, as the bridge sees it. Main thread only.
class PeerListener {
public:
    virtual ~PeerListener() = default;

    /// The application being heard; empty when idle.
    virtual const std::string& appId() const = 0;
    /// Empty (idle), "连接中" or "听译中".
    virtual const std::string& status() const = 0;
    /// Running transcript of the current phrase.
    virtual const std::string& draft() const = 0;
    /// The other party's lines, oldest first.
    virtual const std::vector<Line>& lines() const = 0;

    /// The applications that can be heard, sorted for display.
    virtual std::vector<IdName> apps() = 0;
    /// Starts hearing application `id` with the studio's preferences; returns at once and
    /// reports failures through `onError` (a message for the studio's notice).
    virtual void start(const std::string& id, const StudioPreferences& preferences,
                       std::function<void(const std::string&)> onError) = 0;
    /// Ends the session at once, silently.
    virtual void stop() = 0;

    /// The translation the host should serve now; none when nothing is pending.
    virtual const std::optional<TranslationJob>& job() const = 0;
    /// Called whenever `job` changes (the translation host watches it).
    virtual void setJobObserver(std::function<void()> observer) = 0;
    /// The host's answer for job `id`: the translation, or an empty text and the failure's
    /// message. Answers for jobs no longer pending are ignored.
    virtual void resolve(const Uuid& id, const std::string& target, const std::string& error) = 0;
};

}  // namespace corvantine
