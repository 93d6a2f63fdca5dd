#include "worker.h"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace mbimplat {

bool Worker::Start() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Running) {
        return true;
    }
    m_Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_Wake < 0) {
        return false;
    }
    m_Quit = false;
    m_Running = true;
    m_Thread = std::thread([this] { Run(); });
    m_Id = m_Thread.get_id();
    return true;
}

void Worker::Run() {
    // Everything GLib of this platform is made, used and freed on this thread.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    // libmbim attaches its sources to the thread-default context of the thread that calls it.
    g_main_context_push_thread_default(context);
    struct Bound {
        Worker* self;
        GMainLoop* loop;
    } bound{this, loop};
    GUnixFDSourceFunc onWake = [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* b = static_cast<Bound*>(data);
        uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
        b->self->Drain();
        bool quit = false;
        {
            std::lock_guard<std::mutex> lock(b->self->m_Lock);
            quit = b->self->m_Quit && b->self->m_Queue.empty();
        }
        if (quit) {
            g_main_loop_quit(b->loop);
        }
        return G_SOURCE_CONTINUE;
    };
    GSource* wake = g_unix_fd_source_new(m_Wake, G_IO_IN);
    // A unix-fd source calls back with the GUnixFDSourceFunc signature; GLib takes it as a GSourceFunc.
    g_source_set_callback(wake, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onWake)), &bound,
                          nullptr);
    g_source_attach(wake, context);
    g_main_loop_run(loop);
    g_source_destroy(wake);
    g_source_unref(wake);
    // Let what libmbim still has in flight finish its clean-up before the context goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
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
    const uint64_t one = 1;
    (void)!::write(m_Wake, &one, sizeof one);
    m_Thread.join();
    std::lock_guard<std::mutex> lock(m_Lock);
    ::close(m_Wake);
    m_Wake = -1;
    m_Running = false;
    m_Id = std::thread::id();
}

bool Worker::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Running || m_Quit) {
        return false;
    }
    m_Queue.push_back(std::move(work));
    const uint64_t one = 1;
    (void)!::write(m_Wake, &one, sizeof one);
    return true;
}

bool Worker::OnWorkerThread() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Running && std::this_thread::get_id() == m_Id;
}

} // namespace mbimplat
