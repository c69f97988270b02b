#pragma once
// Tokens of the plain XML our documents are made of, scanned straight from UTF-8 bytes in memory:
// the tokens QXmlStreamReader gives for the same bytes, at a fraction of its cost (it decodes
// everything to UTF-16 first and walks a general grammar one character at a time).
//
// The scanner reads only what it knows to the letter: an XML declaration of version 1.0 in UTF-8
// (after an optional byte order mark), elements and attributes with ASCII names and no prefix,
// text and attribute values in UTF-8 with the five predefined entities. Anything else declines the
// document: a DTD, comments, processing instructions, CDATA, character references, namespace
// declarations, carriage returns, tabs and line feeds inside attribute values (the stream reader
// makes them spaces, the DOM parser keeps them), byte order marks after the start, bytes that are
// no UTF-8 or characters XML forbids, nesting beyond XmlLimits::MAX_DEPTH, and every fault of
// well-formedness. A declined document goes to
// QXmlStreamReader whole, for its reading and its error texts; accepts() tells beforehand, so a
// document is never half read by one reader and finished by the other.

#include <QByteArray>
#include <QString>

#include <vector>

class Utf8XmlScanner {
public:
    enum Token : unsigned char {
        Declined,
        StartDocument,
        StartElement,
        EndElement,
        Characters,
        EndDocument,
    };

    // The bytes stay the caller's, unchanged, while they are scanned.
    explicit Utf8XmlScanner(const QByteArray& bytes);

    // Whether the scanner reads the whole document (every token as QXmlStreamReader's).
    static bool accepts(const QByteArray& bytes);

    // The next token: StartDocument first, EndDocument last and from then on; Declined for good
    // once the document goes beyond what the scanner reads.
    Token next();
    Token token() const { return m_token; }
    // Whether next() was called.
    bool started() const { return m_started; }

    // StartElement and EndElement: the element's name.
    QLatin1String name() const { return QLatin1String(m_name.begin, m_name.size); }

    // StartElement: the attributes in document order, values with their entities replaced.
    int attributeCount() const { return int(m_attributes.size()); }
    QLatin1String attributeName(int index) const;
    QString attributeValue(int index) const;
    // The value of the attribute of that name; false when there is none.
    bool attribute(QLatin1String name, QString* value) const;

    // Characters: the text, entities replaced.
    QString text() const;
    // Characters: nothing but white space in QChar's sense.
    bool isBlank() const;

private:
    struct Span {
        const char* begin = nullptr;
        int size = 0;
        bool plain = true; // the bytes are the value as they stand
        bool ascii = true;
    };
    struct Attribute {
        Span name;
        Span value;
    };

    Token decline();
    bool prolog();
    Token startTag();
    Token endTag();
    Token characters();
    bool scanName(Span* name);
    static QString decode(const Span& span);

    const char* m_p;
    const char* m_end;
    Token m_token = Declined;
    bool m_started = false;
    bool m_pendingEnd = false; // the end of an element written as <name/>
    bool m_rootClosed = false;
    Span m_name;
    Span m_text;
    std::vector<Attribute> m_attributes;
    std::vector<Span> m_open;
};
