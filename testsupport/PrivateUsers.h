#pragma once
// The users and PAM of PrivateEtc::standardFiles for a whole test program: installed before its
// first test, while no thread runs yet, and private to the program and its children from then on.
// A test skips with `failure` when they could not be installed.

#include "testsupport/PrivateEtc.h"

#include <gtest/gtest.h>

class PrivateUsers : public testing::Environment {
public:
    void SetUp() override { failure = etc.install(PrivateEtc::standardFiles()); }
    PrivateEtc etc;
    QString failure;
};

// The program's one environment of users; made when the program starts.
inline PrivateUsers* privateUsers()
{
    static PrivateUsers* users = static_cast<PrivateUsers*>(testing::AddGlobalTestEnvironment(new PrivateUsers));
    return users;
}
