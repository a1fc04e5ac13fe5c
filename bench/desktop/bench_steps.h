#pragma once
// Steps the benchmarks of the real program share: studio commands through WebDriver and
// bounded waits.

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "webdriver_client.h"

namespace bench_steps {

/// The studio's reply to `command`, sent as the console sends it; null when it failed.
inline nlohmann::json studio(desktop::testing::WebDriverSession& driver, const nlohmann::json& command) {
    return driver.command("studio_command", {{"command", command}}).value("ok", nlohmann::json());
}

/// Runs `check` until it holds or `limit` passes, looking again every `every`.
template <typename Check>
bool within(std::chrono::milliseconds limit, Check check,
            std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace bench_steps
