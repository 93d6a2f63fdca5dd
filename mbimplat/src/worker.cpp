#include "worker.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mbimplat {
namespace {

// A unix-fd source on the context that calls `callback(data)` whenever the fd is readable.
GSource* Watch(GMainContext* context, int fd, GUnixFDSourceFunc callback, void* data) {
    GSource* source = g_unix_fd_source_new(fd, G_IO_IN);
    // A unix-fd source calls back with the GUnixFDSourceFunc signature; GLib takes it as a GSourceFunc.
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)), data,
                          nullptr);
    g_source_attach(source, context);
    return source;
}

// Whether this thread holds a worker's gate, and which worker runs on it.
thread_local bool t_HoldsGate = false;
thread_local const Worker* t_Worker = nullptr;

void Signal(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

} // namespace

bool Worker::Start() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Running) {
        return true;
    }
    m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_Deadline = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (m_Wake < 0 || m_Deadline < 0) {
        for (int* fd : {&m_Wake, &m_Deadline}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
        return false;
    }
    // Not "ownerless polling": a source a caller attaches while the worker polls without the context
    // (a command's time-out) must not cost a wake-up each time; the deadline timer covers those.
    m_Context = g_main_context_new();
    m_DeadlineArmed = false;
    m_Quit = false;
    m_Running = true;
    m_Thread = std::thread([this] { Run(); });
    m_Id = m_Thread.get_id();
    return true;
}

bool Worker::HoldsGate() {
    return t_HoldsGate;
}

bool Worker::Quitting() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Quit && m_Queue.empty();
}

// GLib's iteration taken apart, so that the context is free while the worker polls: prepare and
// query, let go, poll, take it back, check and dispatch.
void Worker::Run() {
    GMainContext* context = m_Context;
    t_Worker = this;
    std::unique_lock<std::mutex> gate(m_Gate);
    t_HoldsGate = true;
    // libmbim attaches its sources to the thread-default context of the thread that calls it; being
    // thread default is also what holds the context.
    g_main_context_push_thread_default(context);
    GSource* wake = Watch(
        context, m_Wake,
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<Worker*>(data);
            if (t_Worker != self) {
                self->m_Yield = true; // a caller iterating inline: the work is the worker's
                return G_SOURCE_CONTINUE;
            }
            uint64_t count = 0;
            (void)!::read(fd, &count, sizeof count);
            self->Drain();
            return G_SOURCE_CONTINUE;
        },
        this);
    GSource* deadline = Watch(
        context, m_Deadline,
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            // Nothing more to do: the next prepare sees the time-out that fell due. Not expired after
            // all: a caller armed it anew meanwhile. A caller iterating inline leaves it to the worker.
            auto* self = static_cast<Worker*>(data);
            if (t_Worker != self) {
                self->m_Yield = true;
                return G_SOURCE_CONTINUE;
            }
            uint64_t count = 0;
            if (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
                self->m_DeadlineArmed = false;
            }
            return G_SOURCE_CONTINUE;
        },
        this);
    std::vector<GPollFD> fds(8);
    while (!Quitting()) {
        gint priority = 0;
        g_main_context_prepare(context, &priority);
        gint timeout = -1;
        gint count = 0;
        while ((count = g_main_context_query(context, priority, &timeout, fds.data(),
                                             static_cast<gint>(fds.size()))) >
               static_cast<gint>(fds.size())) {
            fds.resize(static_cast<size_t>(count));
        }
        // The context goes free for callers, unless GLib may complete work from threads of its own:
        // without an owner to wake, it would wake nobody for the source such a thread attaches.
        const bool release = m_Keep == 0;
        if (release) {
            g_main_context_pop_thread_default(context);
        }
        const uint64_t inlineBefore = m_CallerIterations;
        t_HoldsGate = false;
        gate.unlock();
        g_poll(fds.data(), static_cast<guint>(count), timeout);
        gate.lock();
        t_HoldsGate = true;
        if (release) {
            g_main_context_push_thread_default(context);
        }
        // A caller dispatched meanwhile: what this poll saw may be read already, and the context's
        // descriptors may have changed since this query. Prepare afresh; the caller left no dispatch
        // of this iteration pending.
        if (m_CallerIterations != inlineBefore) {
            continue;
        }
        if (g_main_context_check(context, priority, fds.data(), count) != FALSE) {
            g_main_context_dispatch(context);
        }
    }
    g_source_destroy(wake);
    g_source_unref(wake);
    g_source_destroy(deadline);
    g_source_unref(deadline);
    // Let what libmbim still has in flight finish its clean-up before the context goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    t_HoldsGate = false;
    t_Worker = nullptr;
}

void Worker::Drain() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_Queue.empty()) {
                return;
            }
            work = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        work();
    }
}

void Worker::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Running) {
            return;
        }
        m_Quit = true;
    }
    Signal(m_Wake);
    m_Thread.join();
    std::lock_guard<std::mutex> lock(m_Lock);
    g_main_context_unref(m_Context);
    m_Context = nullptr;
    ::close(m_Wake);
    ::close(m_Deadline);
    m_Wake = -1;
    m_Deadline = -1;
    m_Running = false;
    m_Id = std::thread::id();
}

bool Worker::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Running || m_Quit) {
        return false;
    }
    m_Queue.push_back(std::move(work));
    Signal(m_Wake);
    return true;
}

void Worker::KeepContext(bool keep) {
    m_Keep += keep ? 1 : -1;
}

bool Worker::OnWorkerThread() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Running && std::this_thread::get_id() == m_Id;
}

Worker::Inline::Inline(Worker& worker) : m_Worker(worker) {
    // A blocking wait here could wait behind a sink the worker is calling, and that sink behind
    // whatever this caller holds: only ever try.
    if (t_HoldsGate || worker.OnWorkerThread() || !worker.m_Gate.try_lock()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(worker.m_Lock);
        if (!worker.m_Running || worker.m_Quit || !worker.m_Queue.empty() || worker.m_Keep > 0) {
            worker.m_Gate.unlock();
            return;
        }
    }
    g_main_context_push_thread_default(worker.m_Context);
    t_HoldsGate = true;
    m_Held = true;
}

Worker::Inline::~Inline() {
    if (m_Held) {
        g_main_context_pop_thread_default(m_Worker.m_Context);
        t_HoldsGate = false;
        m_Worker.m_Gate.unlock();
    }
}

// GLib's iteration with a poll to the microsecond: an answer comes within tens of them.
bool Worker::Inline::Iterate(std::chrono::steady_clock::time_point end) {
    static_assert(sizeof(GPollFD) == sizeof(pollfd), "GPollFD is a pollfd on POSIX");
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return false;
    }
    GMainContext* context = m_Worker.m_Context;
    std::vector<GPollFD>& fds = m_Worker.m_CallerFds;
    if (fds.empty()) {
        fds.resize(8);
    }
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    gint timeoutMs = -1;
    gint count = 0;
    while ((count = g_main_context_query(context, priority, &timeoutMs, fds.data(),
                                         static_cast<gint>(fds.size()))) > static_cast<gint>(fds.size())) {
        fds.resize(static_cast<size_t>(count));
    }
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(left);
    if (timeoutMs >= 0) {
        wait = std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(timeoutMs));
    }
    timespec span{};
    span.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
    span.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    ++m_Worker.m_CallerIterations;
    (void)::ppoll(reinterpret_cast<pollfd*>(fds.data()), static_cast<nfds_t>(count), &span, nullptr);
    if (g_main_context_check(context, priority, fds.data(), count) != FALSE) {
        g_main_context_dispatch(context);
    }
    return true;
}

// Once woken, the worker prepares anew and sees every time-out: a wake-up for the earliest will do.
void Worker::Inline::WakeWithin(unsigned ms) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (!m_Held || (m_Worker.m_DeadlineArmed && m_Worker.m_DeadlineAt <= due)) {
        return;
    }
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    when.it_value.tv_nsec = ms == 0 ? 1 : static_cast<long>(ms % 1000) * 1000000;
    if (::timerfd_settime(m_Worker.m_Deadline, 0, &when, nullptr) == 0) {
        m_Worker.m_DeadlineArmed = true;
        m_Worker.m_DeadlineAt = due;
    } else {
        Signal(m_Worker.m_Wake); // wake it now, so that it waits anew with the time-out counted
    }
}

} // namespace mbimplat
