#include "worker.h"

#include <future>

namespace mbimplat {

bool Worker::Start() {
    if (m_Thread.joinable()) {
        return true;
    }
    m_Context = g_main_context_new();
    m_Loop = g_main_loop_new(m_Context, FALSE);
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    m_Thread = std::thread([this, &started] {
        // libmbim attaches its sources to the thread-default context of the thread that calls it.
        g_main_context_push_thread_default(m_Context);
        started.set_value(std::this_thread::get_id());
        g_main_loop_run(m_Loop);
        // Let sources already dispatched finish their clean-up before the context goes.
        while (g_main_context_iteration(m_Context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_Context);
    });
    m_Id = id.get();
    return true;
}

void Worker::Stop() {
    if (!m_Thread.joinable()) {
        return;
    }
    GMainLoop* loop = m_Loop;
    Post([loop] { g_main_loop_quit(loop); });
    m_Thread.join();
    g_main_loop_unref(m_Loop);
    g_main_context_unref(m_Context);
    m_Loop = nullptr;
    m_Context = nullptr;
    m_Id = std::thread::id();
}

bool Worker::Post(std::function<void()> work) {
    if (m_Context == nullptr) {
        return false;
    }
    // Always through a source, never inline: work posted from inside a callback must not re-enter it.
    auto* task = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, m_Context);
    g_source_unref(source);
    return true;
}

} // namespace mbimplat
