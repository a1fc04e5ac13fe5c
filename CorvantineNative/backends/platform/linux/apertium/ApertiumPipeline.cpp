#include "ApertiumPipeline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ApertiumStream.h"
#include "platform/linux/process/ChildProcess.h"
#include "runtime/ChildProcesses.h"
#include "runtime/Text.h"

namespace corvantine::apertium {
namespace {

constexpr const char* kDied = "翻译程序意外退出，下次翻译时将重新启动。";
constexpr const char* kStalled = "翻译程序没有及时响应，已被停止，下次翻译时将重新启动。";
constexpr const char* kOutOfStep = "翻译程序的输出异常，下次翻译时将重新启动。";
constexpr const char* kStopped = "翻译服务已关闭。";
constexpr const char* kBusy = "翻译引擎正忙，请稍后再试。";

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool isBlankOnly(std::string_view text) { return text::trim(text).empty(); }

}  // namespace

ApertiumPipeline::ApertiumPipeline(std::vector<Stage> stages, PipelineLimits limits)
    : stages_(std::move(stages)), limits_(limits), environment_(process::environmentWithLocale("C.UTF-8")) {}

ApertiumPipeline::~ApertiumPipeline() {
    stop();
    {
        std::lock_guard lock(processes_);
        closing_ = true;
    }
    wakeReaper();
    if (reaper_.joinable()) reaper_.join();
    closeFd(wake_);
    std::lock_guard lock(io_);
    closeFd(input_);
    closeFd(output_);
}

void ApertiumPipeline::wakeReaper() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void ApertiumPipeline::endProcessesLocked() {
    if (!pids_.empty()) {
        process::killAndReap(group_, pids_);
    } else if (group_ > 0) {
        childprocesses::forget(group_);
    }
    for (int& fd : pidfds_) closeFd(fd);
    pids_.clear();
    pidfds_.clear();
    group_ = 0;
    wakeReaper();
}

void ApertiumPipeline::reapEndedLocked() {
    for (std::size_t i = pids_.size(); i-- > 0;) {
        bool gone;
        if (pidfds_[i] >= 0) {
            siginfo_t info{};
            const int r = ::waitid(P_PIDFD, static_cast<id_t>(pidfds_[i]), &info, WEXITED | WNOHANG);
            gone = (r == 0 && info.si_pid != 0) || (r < 0 && errno == ECHILD);
        } else {
            const pid_t done = ::waitpid(pids_[i], nullptr, WNOHANG);
            gone = done == pids_[i] || (done < 0 && errno == ECHILD);
        }
        if (!gone) continue;
        // Reaped: never signal or wait for this pid again.
        closeFd(pidfds_[i]);
        pids_.erase(pids_.begin() + static_cast<std::ptrdiff_t>(i));
        pidfds_.erase(pidfds_.begin() + static_cast<std::ptrdiff_t>(i));
        ended_ = true;
    }
    if (pids_.empty() && group_ > 0) {
        // The whole group is gone: its id may be reused from now on.
        childprocesses::forget(group_);
        group_ = 0;
    }
}

void ApertiumPipeline::watchProcesses() {
    for (;;) {
        std::vector<pollfd> fds{{wake_, POLLIN, 0}};
        {
            std::lock_guard lock(processes_);
            if (closing_) return;
            for (int fd : pidfds_) fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(wake_, &count, sizeof count);
        }
        const bool ended =
            std::any_of(fds.begin() + 1, fds.end(), [](const pollfd& fd) { return fd.revents != 0; });
        if (ended) {
            std::lock_guard lock(processes_);
            reapEndedLocked();
        }
    }
}

std::chrono::milliseconds ApertiumPipeline::limitFor(std::size_t bytes) const {
    auto limit = limits_.base + limits_.perKilobyte * static_cast<long>(bytes / 1024);
    return std::min(limit, limits_.longest);
}

Result<std::string> ApertiumPipeline::translate(std::string_view text) {
    std::string valid = text::toValidUtf8(text);
    if (isBlankOnly(valid)) return valid;
    std::string block = encodeBlock(valid);
    block.push_back('\0');

    std::unique_lock lock(io_, std::defer_lock);
    if (!lock.try_lock_for(limits_.queue)) return fail(kBusy);
    if (auto running = ensureRunningLocked(); !running) return tl::unexpected(running.error());
    auto limit = limitFor(block.size()) + (fresh_ ? limits_.startup : std::chrono::milliseconds(0));
    auto answer = exchangeLocked(block, std::chrono::steady_clock::now() + limit, true);
    if (!answer) return tl::unexpected(answer.error());
    return decodeBlock(*answer);
}

Result<void> ApertiumPipeline::warmUp() {
    std::unique_lock lock(io_, std::defer_lock);
    if (!lock.try_lock_for(limits_.queue)) return fail(kBusy);
    if (auto running = ensureRunningLocked(); !running) return running;
    if (!fresh_) return {};
    std::string block = encodeBlock("Hello.");
    block.push_back('\0');
    auto answer = exchangeLocked(block, std::chrono::steady_clock::now() + limits_.startup + limits_.base, false);
    if (!answer) return tl::unexpected(answer.error());
    return {};
}

void ApertiumPipeline::stop() {
    std::lock_guard lock(processes_);
    stopped_ = true;
    endProcessesLocked();
}

bool ApertiumPipeline::rest() {
    std::unique_lock lock(io_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (input_ >= 0) teardownLocked();
    return true;
}

std::vector<pid_t> ApertiumPipeline::processIds() const {
    std::lock_guard lock(processes_);
    return pids_;
}

bool ApertiumPipeline::anyStageExitedLocked() {
    std::lock_guard lock(processes_);
    reapEndedLocked();
    return std::exchange(ended_, false);
}

Result<void> ApertiumPipeline::ensureRunningLocked() {
    {
        std::lock_guard lock(processes_);
        if (stopped_) return fail(kStopped);
    }
    if (input_ < 0) return startLocked();
    bool restart = anyStageExitedLocked();
    if (!restart) {
        // Bytes waiting before a request means the stream is out of step (an extra
        // answer, or the end of one we gave up on): start clean rather than misread.
        char probe;
        ssize_t n = ::read(output_, &probe, 1);
        restart = n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    if (restart) {
        teardownLocked();
        return startLocked();
    }
    return {};
}

Result<void> ApertiumPipeline::startLocked() {
    std::lock_guard lock(processes_);
    if (stopped_) return fail(kStopped);
    if (stages_.empty()) return fail("翻译资源的配置无法识别。");

    int socketPair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socketPair) != 0) {
        return fail("无法启动翻译程序。");
    }
    int ours = socketPair[0];
    int nextInput = socketPair[1];
    int finalOutput = -1;

    auto abandon = [&](const std::string& program) -> Result<void> {
        closeFd(ours);
        closeFd(nextInput);
        closeFd(finalOutput);
        endProcessesLocked();
        return fail("无法启动翻译程序 " + program + "。");
    };

    for (std::size_t i = 0; i < stages_.size(); ++i) {
        int link[2];
        if (::pipe2(link, O_CLOEXEC) != 0) return abandon(stages_[i].front());
        auto pid = process::spawnChild(stages_[i], nextInput, link[1], group_, environment_);
        ::close(link[1]);
        closeFd(nextInput);
        nextInput = link[0];
        if (!pid) return abandon(stages_[i].front());
        if (group_ == 0) group_ = *pid;
        pids_.push_back(*pid);
        pidfds_.push_back(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    }
    ended_ = false;
    if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!reaper_.joinable() && wake_ >= 0) reaper_ = std::thread([this] { watchProcesses(); });
    wakeReaper();
    finalOutput = nextInput;
    nextInput = -1;

    if (!setNonBlocking(ours) || !setNonBlocking(finalOutput)) return abandon(stages_.front().front());
    input_ = ours;
    output_ = finalOutput;
    fresh_ = true;
    return {};
}

void ApertiumPipeline::teardownLocked() {
    {
        std::lock_guard lock(processes_);
        endProcessesLocked();
    }
    closeFd(input_);
    closeFd(output_);
    fresh_ = false;
}

Result<std::string> ApertiumPipeline::exchangeLocked(const std::string& block,
                                                     std::chrono::steady_clock::time_point deadline, bool probe) {
    const std::size_t total = block.size();
    const std::size_t outputCap = total * 16 + (1u << 20);
    bool probed = !probe || !probe_;
    std::size_t written = 0;
    std::string answer;
    char buffer[65536];

    for (;;) {
        std::size_t writeUpTo = probed ? total : total - 1;
        if (!probed && written == writeUpTo) {
            pid_t group;
            {
                std::lock_guard lock(processes_);
                group = group_;
            }
            probe_(group);
            probed = true;
            continue;
        }
        bool wantWrite = written < writeUpTo;
        pollfd fds[2] = {{output_, POLLIN, 0}, {input_, static_cast<short>(wantWrite ? POLLOUT : 0), 0}};
        int ready = ::poll(fds, 2, process::millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            teardownLocked();
            return fail(kDied);
        }
        if (ready == 0) {
            teardownLocked();
            return fail(kStalled);
        }

        if (wantWrite && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::send(input_, block.data() + written, writeUpTo - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                teardownLocked();
                return fail(kDied);
            }
        }

        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) {
                teardownLocked();
                return fail(kDied);
            }
            auto* end = static_cast<char*>(std::memchr(buffer, '\0', static_cast<std::size_t>(n)));
            if (end == nullptr) {
                answer.append(buffer, static_cast<std::size_t>(n));
                if (answer.size() > outputCap) {
                    teardownLocked();
                    return fail(kOutOfStep);
                }
                continue;
            }
            answer.append(buffer, static_cast<std::size_t>(end - buffer));
            bool trailing = end + 1 < buffer + n;
            if (written < total) {
                // An answer before the block was complete belongs to no request of ours.
                teardownLocked();
                return fail(kOutOfStep);
            }
            fresh_ = false;
            // More than one answer: the stream is out of step from here on; this answer
            // ended where ours should, so keep it, but start clean next time.
            if (trailing) teardownLocked();
            return answer;
        }
    }
}

}  // namespace corvantine::apertium
