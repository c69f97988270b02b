#pragma once
// One thread that runs the steps posted to it, one after another, so that the calls which start
// them return at once. Stopping drops the steps not yet begun and waits for the running one.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zrv {

class StepThread {
public:
    StepThread();
    ~StepThread() { stop(); }
    StepThread(const StepThread&) = delete;
    StepThread& operator=(const StepThread&) = delete;

    void post(std::function<void()> step);
    void stop();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_steps;
    bool m_stop = false;
    std::thread m_thread;   // last: it starts once the rest is made
};

} // namespace zrv
