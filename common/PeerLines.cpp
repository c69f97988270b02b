#include "common/PeerLines.h"

#include <cstdarg>

namespace {
thread_local PeerLineScope* t_scope = nullptr;
} // namespace

PeerLineScope::PeerLineScope(PeerLineGate gate, bool hold) : m_gate(std::move(gate)), m_hold(hold), m_outer(t_scope)
{
    t_scope = this;
}

PeerLineScope::~PeerLineScope()
{
    Release(false);
    t_scope = m_outer;
}

void PeerLineScope::Release(bool loggedIn)
{
    const QVector<Held> held = std::move(m_held);
    m_held.clear();
    m_hold = false;
    for (const Held& line : held) {
        if (loggedIn || !m_gate || m_gate(line.kind))
            log_release("", line.category.constData(), line.level, "%s", line.text.constData());
    }
}

void peer_log(PeerLineKind kind, int level, const char* category, const char* format, ...)
{
    PeerLineScope* scope = t_scope;
    if (scope && !scope->m_hold && scope->m_gate && !scope->m_gate(kind))
        return;
    va_list ap;
    va_start(ap, format);
    QByteArray text;
    va_list copy;
    va_copy(copy, ap);
    const int size = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size >= 0) {
        text.resize(size);
        vsnprintf(text.data(), size_t(size) + 1, format, ap);
    }
    va_end(ap);
    if (scope && scope->m_hold)
        scope->m_held.append({kind, level, QByteArray(category), text});
    else
        log_release("", category, level, "%s", text.constData());
}
