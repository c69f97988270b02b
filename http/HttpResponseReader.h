#pragma once
// An HTTP/1.x answer read from the bytes of a connection as they arrive: the status line and
// fields, then a body delimited by Content-Length, by chunks or by the close. Interim (1xx)
// answers are skipped. Every length comes from the peer, so each is bounded: the head, a chunk
// size line and the body the caller keeps. A body the caller streams (a download) goes to its
// sink in the pieces it was fed, without a copy, and is bounded by the sink alone.

#include "http/CHttpHeader.h"

#include <QByteArray>

#include <functional>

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

    using Sink = std::function<void(const char* data, qint64 length)>;

    // Bytes as they came; what follows a complete answer is ignored.
    Status feed(const char* data, qint64 length);
    // The same, up to the end of the head of the answer (not of an interim one) and no further, so
    // that the caller can see the head before any byte of the body: `*taken` of the bytes were read.
    Status feedHead(const char* data, qint64 length, qint64* taken);
    // From now on the body's bytes go to the sink instead of body(). Set between the head and the body.
    void setSink(Sink sink) { m_sink = std::move(sink); }
    // The peer ended the stream: completes an answer that only the close delimits, when the end was
    // orderly (`clean`): a cut that only looks like a close must not pass for the whole body.
    Status closed(bool clean = true);

    Status status() const { return m_status; }
    bool hasHeader() const { return m_header.isValid(); }
    const CHttpResponseHeader& header() const { return m_header; }
    const QByteArray& body() const { return m_body; }
    // Body bytes read so far, kept or streamed.
    qint64 bodyDone() const { return m_nBodyDone; }
    // The body's length from the head: its Content-Length, 0 when it has none, -1 when chunked or
    // delimited by the close.
    qint64 bodyLength() const { return m_nBodyLength; }

private:
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

    Status fail(Status status);
    Status read(const char* data, qint64 length, bool stopAfterHead, qint64* taken);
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
    qint64 m_nBodyDone = 0;
    qint64 m_nBodyLength = 0;
    bool m_bPausing = false; // the read stops after the head: no bound of the body yet
    QByteArray m_body;
    Sink m_sink;
};
