#include "proxy/proxy_isolate.h"

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantrel {

// Owner-thread state that late callbacks check before touching the isolate.
struct ProxyIsolate::Shared {
    ProxyIsolate* self = nullptr;
};

struct ProxyIsolate::Worker {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::unique_ptr<LocalProxy> proxy;  // lives and dies on the worker thread once it runs
    std::thread thread;
    std::thread reaper;
    std::mutex mutex;
    std::condition_variable changed;
    bool proxyStopped = false;  // the worker has answered `stop`
    bool abandoned = false;     // the owner is going away: stop waiting
};

namespace {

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

ProxyIsolate::~ProxyIsolate() {
    _shared->self = nullptr;
    if (_worker) {
        _worker->io.stop();
        if (_worker->thread.joinable()) _worker->thread.join();
    }
    for (auto& w : _stopping) {
        {
            std::lock_guard lock(w->mutex);
            w->abandoned = true;
        }
        w->changed.notify_all();
        if (w->reaper.joinable()) w->reaper.join();
    }
}

void ProxyIsolate::_spawn() {
    auto worker = std::make_shared<Worker>();
    std::weak_ptr<Shared> weak = _shared;
    Post post = _post;
    worker->proxy = std::make_unique<LocalProxy>(
        worker->io,
        [post, weak] {
            post([weak] {
                auto shared = weak.lock();
                if (shared && shared->self && shared->self->onRejected) shared->self->onRejected();
            });
        },
        _options);
    Worker* raw = worker.get();
    worker->thread = std::thread([raw] {
        pthread_setname_np(pthread_self(), "vantrel-proxy");
        raw->io.run();
        raw->proxy.reset();
    });
    _worker = std::move(worker);
}

void ProxyIsolate::_send(const std::shared_ptr<Worker>& worker, std::uint64_t id, Json command) {
    Worker* w = worker.get();
    asio::post(w->io, [w, id, command = std::move(command), post = _post, weak = std::weak_ptr<Shared>(_shared)] {
        Json result = nullptr;
        const std::string name = command.is_array() && !command.empty() && command[0].is_string()
                                     ? command[0].get<std::string>()
                                     : std::string();
        if (name == "start" && command.size() == 1) {
            try {
                result = w->proxy->start();
            } catch (const std::exception& e) {
                result = Json::object({{"error", std::string("The local proxy could not listen: ") + e.what()}});
            }
        } else if (name == "stop" && command.size() == 1) {
            w->proxy->stop();
            {
                std::lock_guard lock(w->mutex);
                w->proxyStopped = true;
            }
            w->changed.notify_all();
        } else if (name == "endpoint" && command.size() == 2) {
            const Json& v = command[1];
            if (v.is_null()) {
                w->proxy->setEndpoint(std::nullopt);
            } else if (isEndpointList(v)) {
                GatewayEndpoint endpoint;
                endpoint.host = v[0].get<std::string>();
                endpoint.port = v[1].get<std::int64_t>();
                endpoint.username = v[2].get<std::string>();
                endpoint.password = v[3].get<std::string>();
                endpoint.bypassList = v[4].get<std::vector<std::string>>();
                if (v[5].is_string()) endpoint.sid = v[5].get<std::string>();
                w->proxy->setEndpoint(std::move(endpoint));
            }
        }
        post([weak, id, result = std::move(result)] {
            auto shared = weak.lock();
            if (shared && shared->self) shared->self->_onReply(id, result);
        });
    });
}

void ProxyIsolate::_call(Json command, Reply reply) {
    if (!_worker) {
        if (reply) reply(nullptr);
        return;
    }
    const auto id = _nextId++;
    _pending.emplace(id, std::move(reply));
    _send(_worker, id, std::move(command));
}

void ProxyIsolate::_onReply(std::uint64_t id, const Json& result) {
    auto it = _pending.find(id);
    if (it == _pending.end()) return;
    Reply reply = std::move(it->second);
    _pending.erase(it);
    if (reply) reply(result);
}

void ProxyIsolate::start(StartDone done) {
    if (_port) {
        if (done) done(_port, {});
        return;
    }
    if (!_worker) {
        try {
            _spawn();
        } catch (const std::exception& e) {
            if (done) done(std::nullopt, std::string("The local proxy could not start: ") + e.what());
            return;
        }
    }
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
    auto worker = std::move(_worker);
    _port.reset();
    const auto stopId = _nextId++;
    _pending.emplace(stopId, Reply{});
    _send(worker, stopId, Json::array({"stop"}));
    const auto endId = _nextId;
    _stopping.push_back(worker);

    // Waits off the owner's thread, so the owner's loop never blocks on a stuck worker.
    Worker* raw = worker.get();
    worker->reaper = std::thread([raw, grace = _stopGrace, post = _post, weak = std::weak_ptr<Shared>(_shared),
                                  endId, done = std::move(done)] {
        {
            std::unique_lock lock(raw->mutex);
            raw->changed.wait_for(lock, grace, [raw] { return raw->proxyStopped || raw->abandoned; });
        }
        raw->io.stop();  // queued work is dropped, not run
        if (raw->thread.joinable()) raw->thread.join();
        post([weak, raw, endId, done] {
            auto shared = weak.lock();
            if (shared && shared->self) shared->self->_finishStop(raw, endId, done);
        });
    });
}

void ProxyIsolate::_finishStop(Worker* worker, std::uint64_t endId, const std::function<void()>& done) {
    for (auto it = _stopping.begin(); it != _stopping.end(); ++it) {
        if (it->get() != worker) continue;
        if ((*it)->reaper.joinable()) (*it)->reaper.join();
        _stopping.erase(it);
        break;
    }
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
