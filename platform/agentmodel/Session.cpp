/*
 * Guards a connection's accepted handshake, compatibility and capture selection with one mutex.
 * Getters return copies, so a caller keeps a steady value while another thread stores a newer one.
 */
#include "platform/agentmodel/Session.h"

namespace P2V {

bool Session::hasAcceptedHandShake() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

void Session::setAccepted(const CHandShake& handShake, const CompatibilityInfo& compatibility)
{
    // One lock covers all three writes, so whoever sees m_accepted true finds the handshake stored
    // too.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accepted = true;
    m_handShake = handShake;
    m_compatibility = compatibility;
}

CHandShake Session::acceptedHandShake() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handShake;
}

CompatibilityInfo Session::compatibility() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_compatibility;
}

Session::CaptureSelection Session::captureSelection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capture;
}

void Session::setCaptureSelection(const CaptureSelection& selection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_capture = selection;
}

} // namespace P2V
