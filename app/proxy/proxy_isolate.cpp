/*
 * Runs LocalProxy instances on a small pool of event-loop threads and lets the owner thread
 * command them with JSON messages. Each call gets an increasing id and is posted to loop 0; its
 * answer comes back through the owner's post function and is matched by id to a pending reply.
 * Late callbacks reach the isolate only through a weak_ptr to Shared, whose self pointer the
 * destructor clears. stop detaches the worker at once, asks every loop to stop, and lets a reaper
 * thread wait up to stopGrace before halting the loops; back on the owner thread, every request
 * sent before the stop is then answered.
 */
#include "proxy/proxy_isolate.h"

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantrel {

// Owner-thread state that late callbacks check before touching the isolate.
struct ProxyIsolate::Shared {
    // Set in the constructor and nulled first thing in the destructor; it is read only inside
    // callbacks that post has put on the owner's thread.
    ProxyIsolate* self = nullptr;
};

// Loop 0 owns the listening socket and takes every command; the others only carry tunnels it
// hands them and follow its endpoint and stop.
struct ProxyIsolate::Worker {
    // One event loop, with the proxy that lives on it.
    struct Loop {
        // The concurrency hint of 1 matches the single thread that runs each context. The work
        // guard keeps run() from returning while idle, so the thread lasts until stop().
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
        std::unique_ptr<LocalProxy> proxy;  // lives and dies on this loop's thread once it runs
        std::thread thread;
    };

    // loops[0] is the listening loop that io() returns.
    std::vector<std::unique_ptr<Loop>> loops;
    std::thread reaper;
    // Guards proxyStopped and abandoned; changed wakes the reaper when either one turns true.
    std::mutex mutex;
    std::condition_variable changed;
    bool proxyStopped = false;  // every loop has answered `stop`
    bool abandoned = false;     // the owner is going away: stop waiting

    asio::io_context& io() { return loops.front()->io; }
    // Stops every loop before joining any of them. A second call is harmless, because join is
    // guarded by joinable.
    void stopLoops() {
        for (auto& loop : loops) loop->io.stop();  // queued work is dropped, not run
        for (auto& loop : loops)
            if (loop->thread.joinable()) loop->thread.join();
    }
    // Runs `apply` with each loop's proxy on that loop's thread (loop 0's first, as the
    // caller is on it), then `done` on the thread of whichever loop finished last.
    void everyLoop(std::function<void(LocalProxy&)> apply, std::function<void()> done) {
        // Runs synchronously, so the caller must already be on loop 0's thread.
        apply(*loops.front()->proxy);
        if (loops.size() == 1) return done();
        // Counts the other loops; the one that brings it from 1 to 0 runs done. With 4 loops, 3
        // posts are made and the third to finish calls done exactly once.
        auto left = std::make_shared<std::atomic<std::size_t>>(loops.size() - 1);
        auto shared = std::make_shared<std::pair<std::function<void(LocalProxy&)>, std::function<void()>>>(
            std::move(apply), std::move(done));
        for (std::size_t i = 1; i < loops.size(); ++i) {
            Loop* loop = loops[i].get();
            asio::post(loop->io, [loop, left, shared] {
                shared->first(*loop->proxy);
                if (left->fetch_sub(1) == 1) shared->second();
            });
        }
    }
};

namespace {

// splice() into a socket whose peer has gone raises SIGPIPE (it has no MSG_NOSIGNAL), which
// would end the whole application. Blocked here, it stays pending on this thread and the call
// just fails with EPIPE.
void blockBrokenPipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Affects only the calling thread's signal mask, so each loop thread calls it for itself.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// Expects [host text, port integer, username text, password text, array of texts, sid text or
// null], the same shape that setEndpoint builds.
bool isEndpointList(const Json& v) {
    if (!v.is_array() || v.size() != 6) return false;
    if (!v[0].is_string() || !v[1].is_number_integer() || !v[2].is_string() || !v[3].is_string()) return false;
    if (!v[4].is_array()) return false;
    for (const auto& rule : v[4])
        if (!rule.is_string()) return false;
    return v[5].is_string() || v[5].is_null();
}

}  // namespace

ProxyIsolate::ProxyIsolate(Post post, LocalProxyOptions options, std::chrono::milliseconds stopGrace)
    : _post(std::move(post)), _options(options), _stopGrace(stopGrace), _shared(std::make_shared<Shared>()) {
    _shared->self = this;
}

// Clearing self first makes answers already queued for the owner do nothing. The running loops are
// then joined, and each stopping worker's reaper is woken through abandoned and joined, so no
// thread of this object outlives it.
ProxyIsolate::~ProxyIsolate() {
    _shared->self = nullptr;
    if (_worker) _worker->stopLoops();
    for (auto& w : _stopping) {
        {
            std::lock_guard lock(w->mutex);
            w->abandoned = true;
        }
        w->changed.notify_all();
        if (w->reaper.joinable()) w->reaper.join();
    }
}

int ProxyIsolate::loopCount() {
    // One loop saturates a core with kernel TCP work; past a few, the listening loop and the
    // peers on the same machine are the limit.
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0, and the clamp turns that into 1; 8 cores give 4 loops.
    return static_cast<int>(std::clamp(cores, 1u, 4u));
}

void ProxyIsolate::_spawn() {
    auto worker = std::make_shared<Worker>();
    std::weak_ptr<Shared> weak = _shared;
    Post post = _post;
    // Called from loop threads. It hops to the owner's thread and does nothing once the isolate is
    // gone.
    auto onRejected = [post, weak] {
        post([weak] {
            auto shared = weak.lock();
            if (shared && shared->self && shared->self->onRejected) shared->self->onRejected();
        });
    };
    std::vector<LocalProxy*> others;
    for (int i = 0; i < loopCount(); ++i) {
        auto loop = std::make_unique<Worker::Loop>();
        loop->proxy = std::make_unique<LocalProxy>(loop->io, onRejected, _options);
        if (i > 0) others.push_back(loop->proxy.get());
        worker->loops.push_back(std::move(loop));
    }
    // Loop 0's proxy learns the others' proxies before any thread starts.
    worker->loops.front()->proxy->spreadOver(others);
    try {
        for (auto& loop : worker->loops) {
            Worker::Loop* raw = loop.get();
            // Each thread names itself, blocks SIGPIPE, runs until stopped, then destroys its
            // proxy on its own thread.
            loop->thread = std::thread([raw] {
                pthread_setname_np(pthread_self(), "vantrel-proxy");
                blockBrokenPipeSignal();
                raw->io.run();
                raw->proxy.reset();
            });
        }
    } catch (...) {
        // If a later thread cannot be created, the ones already running are stopped and joined
        // before the worker is freed.
        worker->stopLoops();
        throw;
    }
    _worker = std::move(worker);
}

void ProxyIsolate::_send(const std::shared_ptr<Worker>& worker, std::uint64_t id, Json command) {
    Worker* w = worker.get();
    // Captures copies of post, the weak Shared and the options, so the posted work needs nothing
    // from the isolate itself.
    asio::post(w->io(), [w, id, command = std::move(command), post = _post, weak = std::weak_ptr<Shared>(_shared),
                         options = _options] {
        auto answer = [post, weak, id](Json result) {
            post([weak, id, result = std::move(result)] {
                auto shared = weak.lock();
                if (shared && shared->self) shared->self->_onReply(id, result);
            });
        };
        Json result = nullptr;
        // A command that is not an array starting with text gets an empty name, and with it a null
        // answer.
        const std::string name = command.is_array() && !command.empty() && command[0].is_string()
                                     ? command[0].get<std::string>()
                                     : std::string();
        if (name == "start" && command.size() == 1) {
            try {
                result = w->loops.front()->proxy->start();
            } catch (const std::exception& e) {
                const std::string error = std::string("The local proxy could not listen: ") + e.what();
                logWarning(options, error);
                result = Json::object({{"error", error}});
            }
        } else if (name == "stop" && command.size() == 1) {
            // Answered only once every loop has stopped. proxyStopped is set under the mutex
            // before the reaper is notified.
            w->everyLoop([](LocalProxy& proxy) { proxy.stop(); },
                         [w, answer] {
                             {
                                 std::lock_guard lock(w->mutex);
                                 w->proxyStopped = true;
                             }
                             w->changed.notify_all();
                             answer(nullptr);
                         });
            return;
        } else if (name == "endpoint" && command.size() == 2) {
            const Json& v = command[1];
            std::optional<GatewayEndpoint> endpoint;
            // A malformed endpoint gets a null answer and changes no loop; a null value clears the
            // endpoint on every loop.
            if (!v.is_null() && !isEndpointList(v)) return answer(nullptr);
            if (!v.is_null()) {
                endpoint.emplace();
                endpoint->host = v[0].get<std::string>();
                endpoint->port = v[1].get<std::int64_t>();
                endpoint->username = v[2].get<std::string>();
                endpoint->password = v[3].get<std::string>();
                endpoint->bypassList = v[4].get<std::vector<std::string>>();
                if (v[5].is_string()) endpoint->sid = v[5].get<std::string>();
            }
            // Taken once every loop has it: by then no loop has a gateway tunnel of the old one.
            w->everyLoop([endpoint](LocalProxy& proxy) { proxy.setEndpoint(endpoint); }, [answer] { answer(nullptr); });
            return;
        }
        answer(std::move(result));
    });
}

void ProxyIsolate::_call(Json command, Reply reply) {
    if (!_worker) {
        // Without a worker the reply gets null at once; start treats anything but an integer as
        // failure.
        if (reply) reply(nullptr);
        return;
    }
    const auto id = _nextId++;
    _pending.emplace(id, std::move(reply));
    _send(_worker, id, std::move(command));
}

void ProxyIsolate::_onReply(std::uint64_t id, const Json& result) {
    auto it = _pending.find(id);
    // Ids already answered by _finishStop are ignored here.
    if (it == _pending.end()) return;
    Reply reply = std::move(it->second);
    _pending.erase(it);
    if (reply) reply(result);
}

void ProxyIsolate::start(StartDone done) {
    // Already listening: answered with the known port and no command is sent.
    if (_port) {
        if (done) done(_port, {});
        return;
    }
    if (!_worker) {
        try {
            _spawn();
        } catch (const std::exception& e) {
            const std::string error = std::string("The local proxy could not start: ") + e.what();
            logWarning(_options, error);
            if (done) done(std::nullopt, error);
            return;
        }
    }
    // If the worker was stopped or replaced before the answer, the port is not recorded, even when
    // an integer arrives.
    Worker* asked = _worker.get();
    _call(Json::array({"start"}), [this, asked, done](const Json& result) {
        if (result.is_number_integer() && _worker.get() == asked) {
            _port = result.get<int>();
            if (done) done(_port, {});
            return;
        }
        std::string error = "The local proxy stopped before it was listening.";
        if (result.is_object() && result.contains("error") && result["error"].is_string())
            error = result["error"].get<std::string>();
        if (done) done(std::nullopt, error);
    });
}

void ProxyIsolate::setEndpoint(const std::optional<GatewayEndpoint>& endpoint, std::function<void()> done) {
    Json value = nullptr;
    if (endpoint) {
        // Field order must match what isEndpointList and the endpoint command read back.
        value = Json::array({endpoint->host, endpoint->port, endpoint->username, endpoint->password,
                             endpoint->bypassList, endpoint->sid ? Json(*endpoint->sid) : Json(nullptr)});
    }
    _call(Json::array({"endpoint", std::move(value)}), [done = std::move(done)](const Json&) {
        if (done) done();
    });
}

void ProxyIsolate::stop(std::function<void()> done) {
    if (!_worker) {
        if (done) done();
        return;
    }
    // The worker is detached and the port dropped at once, so port() reports none and a new start
    // spawns a fresh worker while this one winds down.
    auto worker = std::move(_worker);
    _port.reset();
    const auto stopId = _nextId++;
    // The stop request has an empty reply. _finishStop removes it if its answer has not arrived.
    _pending.emplace(stopId, Reply{});
    _send(worker, stopId, Json::array({"stop"}));
    // Every request sent to this worker has an id below endId; with ids 3 to 6 in flight and stop
    // taking 7, endId is 8.
    const auto endId = _nextId;
    _stopping.push_back(worker);

    // Waits off the owner's thread, so the owner's loop never blocks on a stuck worker.
    Worker* raw = worker.get();
    worker->reaper = std::thread(
        [raw, grace = _stopGrace, post = _post, weak = std::weak_ptr<Shared>(_shared), endId, done = std::move(done)] {
            {
                std::unique_lock lock(raw->mutex);
                // Waits at most grace. After that the loops are halted anyway and their queued
                // work is dropped.
                raw->changed.wait_for(lock, grace, [raw] { return raw->proxyStopped || raw->abandoned; });
            }
            raw->stopLoops();
            post([weak, raw, endId, done] {
                auto shared = weak.lock();
                if (shared && shared->self) shared->self->_finishStop(raw, endId, done);
            });
        });
}

void ProxyIsolate::_finishStop(Worker* worker, std::uint64_t endId, const std::function<void()>& done) {
    for (auto it = _stopping.begin(); it != _stopping.end(); ++it) {
        if (it->get() != worker) continue;
        // The reaper has already posted this call, so the join only waits for its thread to
        // return.
        if ((*it)->reaper.joinable()) (*it)->reaper.join();
        _stopping.erase(it);
        break;
    }
    // The replies are collected before any of them runs, so a reply that issues new calls does not
    // change _pending during the loop; each one gets null.
    std::vector<Reply> unanswered;
    for (auto it = _pending.begin(); it != _pending.end() && it->first < endId;) {
        unanswered.push_back(std::move(it->second));
        it = _pending.erase(it);
    }
    for (auto& reply : unanswered)
        if (reply) reply(nullptr);
    if (done) done();
}

}  // namespace vantrel
