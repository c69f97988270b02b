/*
 * Filters, holds and formats log lines for the peer a thread is working for. Scopes form a chain
 * through a thread-local pointer, and peer_log consults just the innermost one: the line is
 * dropped, stored until Release, or passed to log_release.
 */
#include "common/PeerLines.h"

#include <QChar>

#include <cstdarg>

namespace {
thread_local PeerLineScope* t_scope = nullptr;
} // namespace

// Scopes must end in reverse order on the thread that made them, since each puts back the pointer
// it found.
PeerLineScope::PeerLineScope(PeerLineGate gate, bool hold) : m_gate(std::move(gate)), m_hold(hold), m_outer(t_scope)
{
    t_scope = this;
}

PeerLineScope::~PeerLineScope()
{
    Release(false);
    t_scope = m_outer;
}

// Holding ends here for good: later lines of this scope are put to the gate at once, even after a
// login.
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
    // The measuring pass uses up its argument list, hence the copy; the second pass also writes a
    // terminator, for which QByteArray keeps a spare byte.
    va_list copy;
    va_copy(copy, ap);
    const int size = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size >= 0) {
        text.resize(size);
        vsnprintf(text.data(), size_t(size) + 1, format, ap);
    }
    va_end(ap);
    // A held line owns its category and finished text, because the caller's pointers may be gone
    // by Release.
    if (scope && scope->m_hold)
        scope->m_held.append({kind, level, QByteArray(category), text});
    else
        log_release("", category, level, "%s", text.constData());
}

namespace {

bool shownEscaped(uint code)
{
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

QByteArray peerLogText(const QString& text, int max)
{
    // With max 3, "ab" followed by a character stored as two surrogates is cut to 2 and gives
    // "ab...".
    int cut = qMin(qMax(max, 0), text.size());
    // A pair of surrogates stays whole or goes whole.
    if (cut > 0 && cut < text.size() && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        --cut;
    QString shown;
    shown.reserve(cut + 8);
    for (int i = 0; i < cut; ++i) {
        const int from = i;
        uint code = text.at(i).unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < cut && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i).unicode(), text.at(i + 1).unicode());
            ++i;
        }
        if (!shownEscaped(code))
            shown += text.midRef(from, i + 1 - from);
        else if (code == '\n')
            shown += QLatin1String("\\n");
        else if (code == '\r')
            shown += QLatin1String("\\r");
        else if (code == '\t')
            shown += QLatin1String("\\t");
        else
            shown += QString::asprintf(code < 0x100 ? "\\x%02X" : code < 0x10000 ? "\\u%04X" : "\\U%08X", code);
    }
    if (cut < text.size())
        shown += QLatin1String("...");
    return shown.toUtf8();
}
