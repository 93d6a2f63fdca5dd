/*
 * Keeps COM sinks in a list keyed by cookie and gives each delivery its own referenced copy. Begin
 * copies the list and counts the delivery; End uncounts it and wakes any Unadvise waiting for
 * zero. Sinks are released only after the lock is let go, so a final Release may call back in
 * here.
 */
#include "subscriptions.h"

namespace mbimplat {

HRESULT Subscriptions::Advise(IUnknown* sink, DWORD* cookie) {
    if (cookie == nullptr) {
        return E_POINTER;
    }
    *cookie = 0;
    if (sink == nullptr) {
        return E_POINTER;
    }
    void* typed = nullptr;
    if (FAILED(sink->QueryInterface(m_Iid, &typed)) || typed == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    *cookie = m_NextCookie++;
    // The reference from QueryInterface passes to the list; Unadvise or DropAll releases it.
    m_Sinks.emplace_back(*cookie, static_cast<IUnknown*>(typed));
    return S_OK;
}

HRESULT Subscriptions::Unadvise(DWORD cookie, bool waitForDelivery) {
    IUnknown* sink = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (auto it = m_Sinks.begin(); it != m_Sinks.end(); ++it) {
            if (it->first == cookie) {
                sink = it->second;
                m_Sinks.erase(it);
                break;
            }
        }
        if (sink == nullptr) {
            return CONNECT_E_NOCONNECTION;
        }
        if (waitForDelivery) {
            // Waiting frees m_Lock so End can lower the count. The sink is already off the list,
            // so deliveries beginning meanwhile omit it.
            m_Idle.wait(lock, [this] { return m_Delivering == 0; });
        }
    }
    sink->Release();
    return S_OK;
}

void Subscriptions::DropAll() {
    std::vector<std::pair<DWORD, IUnknown*>> sinks;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        sinks.swap(m_Sinks);
    }
    for (auto& entry : sinks) {
        entry.second->Release();
    }
}

int Subscriptions::Count() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return static_cast<int>(m_Sinks.size());
}

void Subscriptions::Begin(Snapshot* sinks) {
    std::lock_guard<std::mutex> lock(m_Lock);
    ++m_Delivering;
    for (auto& entry : m_Sinks) {
        // Keeps the sink alive through its call even if DropAll runs meanwhile.
        entry.second->AddRef();
        if (sinks->count < 4) {
            sinks->few[sinks->count] = entry.second;
        } else {
            // With six sinks, the fifth and sixth become more[0] and more[1].
            sinks->more.push_back(entry.second);
        }
        ++sinks->count;
    }
}

void Subscriptions::End() {
    std::lock_guard<std::mutex> lock(m_Lock);
    --m_Delivering;
    m_Idle.notify_all();
}

} // namespace mbimplat
