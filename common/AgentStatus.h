#pragma once
// The agent's statuses as a type of their own. An AgentStatus holds any status that a component or
// a peer reports: the shared ones are named in Global::ErrorCode, a component's own beside its code
// (MigrationStatus, the disk API's KestruneStatus). It is compared with those names as before, but
// it meets a bare number only through the two conversions below, where a status arrives (a reply,
// the disk API's error holder, the channel) or leaves (a packet, a signal, a log line). Ignoring a
// returned status does not compile.

#include "common/CodeNames.h"
#include "common/ErrStatus.h"

#include <type_traits>

enum class [[nodiscard]] AgentStatus : err_status_t {
    Success = Global::ErrorSuccess,
};

// A status that arrives as a number.
constexpr AgentStatus toAgentStatus(err_status_t status) { return AgentStatus(status); }
// The number a status travels as.
constexpr err_status_t toErrStatus(AgentStatus status) { return codeValue(status); }

// The named statuses of this family: unscoped enumerations over its 32-bit number.
template <typename Named, typename = void>
struct IsNamedStatus : std::false_type {};
template <typename Named>
struct IsNamedStatus<Named, std::enable_if_t<std::is_enum_v<Named>>>
    : std::bool_constant<std::is_convertible_v<Named, err_status_t>
                         && std::is_same_v<std::underlying_type_t<Named>, err_status_t>> {};

// A named status as a value of the type: "return agentStatus(Global::ErrFailed);".
template <typename Named, typename = std::enable_if_t<IsNamedStatus<Named>::value>>
constexpr AgentStatus agentStatus(Named status)
{
    return AgentStatus(err_status_t(status));
}

template <typename Named, typename = std::enable_if_t<IsNamedStatus<Named>::value>>
constexpr bool operator==(AgentStatus status, Named named)
{
    return toErrStatus(status) == err_status_t(named);
}

template <typename Named, typename = std::enable_if_t<IsNamedStatus<Named>::value>>
constexpr bool operator!=(AgentStatus status, Named named)
{
    return !(status == named);
}

template <typename Named, typename = std::enable_if_t<IsNamedStatus<Named>::value>>
constexpr bool operator==(Named named, AgentStatus status)
{
    return status == named;
}

template <typename Named, typename = std::enable_if_t<IsNamedStatus<Named>::value>>
constexpr bool operator!=(Named named, AgentStatus status)
{
    return !(status == named);
}
