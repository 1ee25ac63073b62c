// Coroutine shapes that g++ 12 got wrong, compiled and run by the project's compiler so that a
// compiler that breaks them again fails here rather than in the proxy or the update code.
// With g++ 12.2 this file does not compile (a braced list of string literals inside an awaited
// call: "array used as initializer"), and with that case left out, the awaiter temporary below
// is destroyed twice (a double free).
#include "await.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QString>
#include <asio.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <coroutine>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using vantrel::test::await;

namespace {

/// Counts its constructions and destructions; its heap text makes a double destruction a
/// double free as well.
struct Counted {
    static inline int made = 0;
    static inline int gone = 0;
    std::string text = "long enough to live on the heap rather than in the string itself";
    Counted() { ++made; }
    Counted(const Counted& other) : text(other.text) { ++made; }
    Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++made; }
    ~Counted() { ++gone; }
    static void reset() { made = gone = 0; }
};
const std::size_t kTextSize = Counted().text.size();

/// Suspends for real, so that everything below lives across a resumption from the event loop.
QCoro::Task<void> tick() { co_await QCoro::sleepFor(1ms); }

QCoro::Task<std::size_t> sizeOf(Counted c) {
    co_await tick();
    co_return c.text.size();
}
QCoro::Task<std::size_t> sizeOfRef(const Counted& c) {
    co_await tick();
    co_return c.text.size();
}
QCoro::Task<std::size_t> countOf(std::vector<std::string> items) {
    co_await tick();
    co_return items.size();
}
QCoro::Task<std::string> methodOf(nlohmann::json request) {
    co_await tick();
    co_return request["method"].get<std::string>();
}
QCoro::Task<int> valueOf(int n) {
    co_await tick();
    co_return n;
}

/// An awaiter with a destructor, resumed later from the event loop.
struct HeldAwaiter {
    Counted held;
    std::shared_ptr<int> value = std::make_shared<int>(7);
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        QTimer::singleShot(1, [h] { h.resume(); });
    }
    int await_resume() const { return *value; }
};

}  // namespace

TEST(CoroutineCodegen, TemporariesInsideAnAwaitAreDestroyedOnce) {
    Counted::reset();
    EXPECT_EQ(await([]() -> QCoro::Task<int> { co_return co_await HeldAwaiter{}; }()), 7);
    EXPECT_EQ(Counted::made, Counted::gone);

    Counted::reset();
    EXPECT_EQ(await([]() -> QCoro::Task<std::size_t> { co_return co_await sizeOf(Counted{}); }()), kTextSize);
    EXPECT_EQ(await([]() -> QCoro::Task<std::size_t> { co_return co_await sizeOfRef(Counted{}); }()), kTextSize);
    EXPECT_EQ(await([]() -> QCoro::Task<std::size_t> {
                  co_return co_await sizeOf(Counted{}) + co_await sizeOfRef(Counted{});
              }()),
              2 * kTextSize);
    EXPECT_EQ(Counted::made, Counted::gone);
}

TEST(CoroutineCodegen, BracedListsOfLiteralsInsideAnAwait) {
    EXPECT_EQ(await([]() -> QCoro::Task<std::string> {
                  co_return co_await methodOf(nlohmann::json{{"method", "identity"}});
              }()),
              "identity");
    EXPECT_EQ(await([]() -> QCoro::Task<std::size_t> { co_return co_await countOf({"one", "two", "three"}); }()), 3u);
}

TEST(CoroutineCodegen, AwaitInsideAConditionKeepsTheFrame) {
    EXPECT_EQ(await([]() -> QCoro::Task<int> {
                  Counted kept;
                  int total = 0;
                  if (co_await valueOf(3) == 3) {
                      Counted inner;
                      total += co_await valueOf(4);
                  }
                  std::string after(50, 'x');
                  co_await tick();
                  co_return total + static_cast<int>(after.size() + kept.text.size());
              }()),
              4 + 50 + static_cast<int>(kTextSize));
    EXPECT_EQ(await([]() -> QCoro::Task<int> {
                  int total = 0;
                  for (int i = 0; i < 3; ++i) {
                      if (co_await valueOf(i) != i) co_return -1;
                      total += i;
                  }
                  co_return total;
              }()),
              3);

    // The same on Asio's coroutines, which the local proxy is written in.
    asio::io_context io;
    auto tickOn = []() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
        co_await timer.async_wait(asio::use_awaitable);
    };
    auto truth = [tickOn]() -> asio::awaitable<bool> {
        co_await tickOn();
        co_return true;
    };
    int result = 0;
    asio::co_spawn(
        io,
        [tickOn, truth]() -> asio::awaitable<int> {
            Counted kept;
            int total = 1;
            if (co_await truth()) total += 10;
            if (!co_await truth()) co_return -1;
            std::string after(5, 'y');
            co_await tickOn();
            co_return total + static_cast<int>(after.size() + kept.text.size());
        },
        [&result](std::exception_ptr, int value) { result = value; });
    io.run();
    EXPECT_EQ(result, 11 + 5 + static_cast<int>(kTextSize));
}

TEST(CoroutineCodegen, StringLiteralsAcrossASuspension) {
    EXPECT_EQ(await([]() -> QCoro::Task<QString> {
                  QString before = QStringLiteral("before");
                  co_await tick();
                  co_return before + QLatin1Char(' ') + QStringLiteral("after");
              }()),
              QStringLiteral("before after"));
}
