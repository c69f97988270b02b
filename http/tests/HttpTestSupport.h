/*
 * Turns a client's asynchronous signals into a list that a test can wait on and inspect. The
 * recorder connects in its constructor, so create it before starting the request whose signals
 * matter. Handlers append an event stamped with the client's state and only then call a hook, if
 * one is set, so a hook already finds its own event in the list. Waiting spins a local event loop
 * that polls this list.
 */
#pragma once
// Event loop and signal recording for tests of CHttpClient and of the code that drives it.

#include "http/CHttpClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <vector>

// Runs the event loop until `done` holds or the time is up; answers `done()`.
inline bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Checked on every 5 ms tick, so the loop wakes and can time out even if the client never
        // emits anything.
        if (done() || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    tick.start(5);
    // A condition that already holds returns at once, without processing any events.
    if (!done())
        loop.exec();
    return done();
}

// Every signal of a client in order, with the client's state when it came.
class HttpEventRecorder {
public:
    enum Kind { Started, Finished, Header, Progress, Done };
    struct Event {
        Kind kind;
        // Stays 0 for Header, Progress and Done, whose signals carry no request id.
        int id = 0;
        bool error = false;
        int status = 0;
        qint64 done = 0;
        qint64 total = 0;
        int state = 0;
    };

    explicit HttpEventRecorder(CHttpClient& client) : m_client(client)
    {
        QObject::connect(&client, &CHttpClient::requestStarted, &m_context, [this](int id) { add({Started, id}); });
        QObject::connect(&client, &CHttpClient::requestFinished, &m_context, [this](int id, bool error) {
            Event e{Finished, id};
            e.error = error;
            add(e);
            if (onFinished)
                onFinished(id, error);
        });
        QObject::connect(&client, &CHttpClient::responseHeaderReceived, &m_context,
                         [this](const CHttpResponseHeader& h) {
                             Event e{Header};
                             e.status = h.statusCode();
                             add(e);
                             if (onHeader)
                                 onHeader(h);
                         });
        QObject::connect(&client, &CHttpClient::dataReadProgress64, &m_context, [this](qint64 done, qint64 total) {
            Event e{Progress};
            e.done = done;
            e.total = total;
            add(e);
            if (onProgress)
                onProgress(done, total);
        });
        QObject::connect(&client, &CHttpClient::done, &m_context, [this](bool error) {
            Event e{Done};
            e.error = error;
            add(e);
        });
    }

    // Returns the first match; id 0 accepts any request. The pointer goes into `events`, so a
    // later signal that grows the vector can invalidate it.
    const Event* find(Kind kind, int id = 0) const
    {
        for (const Event& e : events) {
            if (e.kind == kind && (id == 0 || e.id == id))
                return &e;
        }
        return nullptr;
    }
    bool waitFinished(int id, int timeoutMs = 10000)
    {
        return SpinUntil([&] { return find(Finished, id) != nullptr; }, timeoutMs);
    }
    const Event* lastProgress() const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->kind == Progress)
                return &*it;
        }
        return nullptr;
    }
    // The kinds in order, Progress events folded into one per run.
    std::vector<Kind> kinds() const
    {
        std::vector<Kind> result;
        for (const Event& e : events) {
            // Header, Progress, Progress, Done gives Header, Progress, Done; a Header between two
            // Progress events keeps both.
            if (e.kind != Progress || result.empty() || result.back() != Progress)
                result.push_back(e.kind);
        }
        return result;
    }

    std::vector<Event> events;
    std::function<void(int, bool)> onFinished;
    std::function<void(const CHttpResponseHeader&)> onHeader;
    std::function<void(qint64, qint64)> onProgress;

private:
    void add(Event e)
    {
        e.state = m_client.state();
        events.push_back(e);
    }

    CHttpClient& m_client;
    // Receiver of all the connections. Declared last, it is destroyed first, which cuts the
    // connections before the list and hooks used by the lambdas go away.
    QObject m_context;
};
