/*
 * Keeps one entry per packet type in an ordered map behind a mutex. set replaces a whole entry,
 * while the narrower setters go through entryOf and leave the other fields as they were. Lookups
 * hand out copies, so a handler or body builder runs outside the lock and outlives a later set or
 * clear.
 */
#include "platform/agentmodel/PacketHandlerTable.h"

#include "platform/agentmodel/PacketTypes.h"

void PacketHandlerTable::set(PACKET_TYPE type, Entry entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries[type] = std::move(entry);
}

// The caller holds m_mutex, because the returned reference points into the map. A first call for
// type 54 makes an entry with reply 55 and beforeLogin true; interrupts stays false.
PacketHandlerTable::Entry& PacketHandlerTable::entryOf(PACKET_TYPE type)
{
    const auto it = m_entries.find(type);
    if (it != m_entries.end())
        return it->second;
    Entry& entry = m_entries[type];
    entry.reply = P2V::ReplyTypeOf(type);
    entry.beforeLogin = P2V::IsAdmittedBeforeLogin(type);
    return entry;
}

void PacketHandlerTable::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

void PacketHandlerTable::setRequest(PACKET_TYPE type, Request handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& entry = entryOf(type);
    entry.request = std::move(handler);
    // An entry holds at most one kind of handler, so setting one empties the other.
    entry.operation = Operation();
}

void PacketHandlerTable::setOperation(PACKET_TYPE type, Operation handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& entry = entryOf(type);
    entry.request = Request();
    entry.operation = std::move(handler);
}

PacketHandlerTable::Entry PacketHandlerTable::find(PACKET_TYPE type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(type);
    return it == m_entries.end() ? Entry() : it->second;
}

std::vector<PACKET_TYPE> PacketHandlerTable::types() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<PACKET_TYPE> types;
    for (const auto& entry : m_entries) {
        // An entry made by setDefaultBody alone has no handler and is left out.
        if (entry.second)
            types.push_back(entry.first);
    }
    return types;
}

void PacketHandlerTable::setDefaultBody(PACKET_TYPE request, DefaultBody body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    entryOf(request).body = std::move(body);
}

P2V::Reply::Body PacketHandlerTable::defaultBody(PACKET_TYPE request) const
{
    DefaultBody body;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(request);
        if (it != m_entries.end())
            body = it->second.body;
    }
    return body ? body() : P2V::Reply::Body();
}
