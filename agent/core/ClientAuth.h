#pragma once
// How a migration client proves that it may read this computer, besides a stored key
// (AuthKeyFile.h) and a paired passcode (CPasscodeAuthKey.h): a local administrator's user name and
// password through PAM, or a check file that only the local user of a given id can write.

#include "common/AgentStatus.h"
#include "platform/agentmodel/CAuthInfo.h"

class CAuth;

// The PAM service of the agent.
extern const char* const kAgentPamService;

// The user name and password through PAM (`auth`, else a CAuth of the agent's service for this
// call), without PAM's failure delay: 0x8000000, or 0x8B1A002 (also for an empty password, which
// PAM is never asked about).
AgentStatus CheckUserPassword(CAuthInfo& info, CAuth* auth);
// A local administrator's login: 0x8B1A002 without a user name; 0x8B1A004 for a user who is no
// administrator, decided from the name alone before any password is tried; else CheckUserPassword.
AgentStatus CheckUserCredentials(CAuthInfo& info);

// The local-credentials exchange in two stages. The first names a new, empty check file that only
// the claimed user may write (the handshake's reply carries its path and the text to write); the
// second finds that text in the file. The state is the client's document of the latest first
// stage; its check file is removed when a newer first stage replaces it and when this goes.
class CLocalCredentials {
public:
    CLocalCredentials() = default;
    ~CLocalCredentials();
    CLocalCredentials(const CLocalCredentials&) = delete;
    CLocalCredentials& operator=(const CLocalCredentials&) = delete;

    // First stage when the peer's check data or path is empty (0x8B2200F with both filled in,
    // 0x8B1A004 for a user who is no local administrator), else the second stage: 0x8000000 when
    // the kept check file is a private file of the claimed user holding exactly the peer's check
    // data, else 0x8B2200A.
    AgentStatus Check(CAuthInfo& peer);
    AgentStatus PrepareStage2(CAuthInfo& peer);

    // The document of the latest first stage.
    const CAuthInfo& kept() const { return m_info; }

private:
    CAuthInfo m_info;
};
