#pragma once
#include <chrono>
#include <stdexcept>
#include <thread>

namespace vantrel::updater {

template <typename F>
auto withFileRetry(F&& f) -> decltype(f()) {
    static constexpr int pausesMs[] = {333, 666, 1000};
    for (int attempt = 0;; ++attempt) {
        try {
            return f();
        } catch (const std::runtime_error&) {  // Failure and file system errors, not bad_alloc
            if (attempt == 3) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[attempt]));
    }
}

}  // namespace vantrel::updater
