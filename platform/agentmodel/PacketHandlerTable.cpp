#include "platform/agentmodel/PacketHandlerTable.h"

void PacketHandlerTable::setRequest(PACKET_TYPE type, Request handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[type] = Handler{std::move(handler), Operation()};
}

void PacketHandlerTable::setOperation(PACKET_TYPE type, Operation handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[type] = Handler{Request(), std::move(handler)};
}

PacketHandlerTable::Handler PacketHandlerTable::find(PACKET_TYPE type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_handlers.find(type);
    return it == m_handlers.end() ? Handler() : it->second;
}

std::vector<PACKET_TYPE> PacketHandlerTable::types() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<PACKET_TYPE> types;
    for (const auto& entry : m_handlers)
        types.push_back(entry.first);
    return types;
}

void PacketHandlerTable::setDefaultBody(PACKET_TYPE replyType, DefaultBody body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_defaultBodies[replyType] = std::move(body);
}

P2V::Reply::Body PacketHandlerTable::defaultBody(PACKET_TYPE replyType) const
{
    DefaultBody body;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_defaultBodies.find(replyType);
        if (it != m_defaultBodies.end())
            body = it->second;
    }
    // Built without the lock: the builder may take locks of its own.
    return body ? body() : P2V::Reply::Body();
}
