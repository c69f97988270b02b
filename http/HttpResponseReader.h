#pragma once
// An HTTP/1.x answer read from the bytes of a connection as they arrive: the status line and
// fields, then a body delimited by Content-Length, by chunks or by the close. Interim (1xx)
// answers are skipped. Every length comes from the peer, so each is bounded: the head, a chunk
// size line and the body the caller keeps.

#include "http/CHttpHeader.h"

#include <QByteArray>

class HttpResponseReader {
public:
    enum class Status {
        NeedMore,  // the answer goes on
        Complete,  // header and body are whole
        Malformed, // not an HTTP answer, or one that breaks its own framing or a bound
        TooLarge,  // the body is longer than the caller keeps
    };

    static constexpr int kMaxHeadSize = 64 * 1024;

    // A body longer than maxBody bytes ends the reading with TooLarge.
    explicit HttpResponseReader(qint64 maxBody, bool headRequest = false);

    // Bytes as they came; what follows a complete answer is ignored.
    Status feed(const char* data, qint64 length);
    // The peer closed: completes an answer that only the close delimits.
    Status closed();

    Status status() const { return m_status; }
    bool hasHeader() const { return m_header.isValid(); }
    const CHttpResponseHeader& header() const { return m_header; }
    const QByteArray& body() const { return m_body; }

private:
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

    Status fail(Status status);
    bool parseHead(const QByteArray& head);
    bool takeBody(const char* data, qint64 length);
    // After a head: how its body is framed. False when the reading ends with it.
    bool startBody();

    qint64 m_nMaxBody;
    bool m_bHeadRequest;
    Phase m_phase = Phase::Head;
    Status m_status = Status::NeedMore;
    QByteArray m_pending; // the head or the line read so far
    CHttpResponseHeader m_header;
    qint64 m_nRemaining = -1; // of the body or the current chunk; -1 until the close
    QByteArray m_body;
};
