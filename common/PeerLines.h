#pragma once
// Lines about a peer that has not logged in. A stranger's every request must not write root's log
// without end, yet the code that writes such lines (a login check, PAM) knows nothing of the peer:
// the thread that works for the peer sets a gate for the while, and each such line asks it whether
// it is written. Without a gate on the thread every line is written.
//
// A held scope keeps the lines until the work is judged: written all where the peer logged in
// (the administrator's own login is never cut short), else each put to the gate then.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

#include "common/Logger.h"

enum class PeerLineKind {
    Plain,
    Refusal,   // a login refused: its credential checked and wrong, or its address refused unchecked
};

using PeerLineGate = std::function<bool(PeerLineKind)>;

class PeerLineScope {
public:
    // `hold`: keep the lines until Release.
    explicit PeerLineScope(PeerLineGate gate, bool hold = false);
    ~PeerLineScope();   // releases held lines as not logged in
    PeerLineScope(const PeerLineScope&) = delete;
    PeerLineScope& operator=(const PeerLineScope&) = delete;

    // Writes the held lines: all of them where the peer logged in, else those the gate lets by.
    void Release(bool loggedIn);

    struct Held {
        PeerLineKind kind;
        int level;
        QByteArray category;
        QByteArray text;
    };

private:
    friend void peer_log(PeerLineKind, int, const char*, const char*, ...);
    PeerLineGate m_gate;
    bool m_hold;
    QVector<Held> m_held;
    PeerLineScope* m_outer;
};

void peer_log(PeerLineKind kind, int level, const char* category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A text a peer sent, as one field of a log line: cut after `max` characters (then "..."), and
// every character that could end the line, rewrite it on a terminal or reorder what a reader sees
// shown escaped (\n, \xHH, \uHHHH): controls, line and paragraph separators, format characters
// such as bidirectional overrides, lone surrogates. A backslash stays as it is (Windows paths and
// domain names are full of them). Every peer's text passes it before any line, whoever the peer is.
QByteArray peerLogText(const QString& text, int max);

// As ZLV_LOG, for a line about the peer the calling thread works for.
#define ZLV_PEER_LOG(kind, level, category, ...)                  \
    do {                                                          \
        if ((level) == 0 || (level) <= __log_level)               \
            peer_log((kind), (level), (category), __VA_ARGS__);   \
    } while (0)
