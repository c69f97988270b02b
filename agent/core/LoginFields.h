#pragma once
// Bounds of the fields of a client's authentication document, by what each can mean. A field
// beyond its bound is refused before anything looks it up, checks it or logs it.

#include "platform/agentmodel/CAuthInfo.h"

// The name of the first field beyond its bound, or null when all are within theirs: user name
// (the system's longest, at most 256 bytes, no zero byte), password (a PAM answer, no zero byte),
// domain (a DNS name), stored key or check data, check file path (a path), passcode strings.
const char* LoginFieldBeyondBound(const CAuthInfo& info);

// The client's user name as a log line shows it: its text, cut short, never a line of its own.
QByteArray ShownUserName(const CAuthInfo& info);
