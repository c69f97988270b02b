#pragma once
// Bounds on XML read from outside (update lists, configurations, profiles, events): what a
// document of this product can mean, enforced before any tree is built. None of our documents
// declares an entity, nests more than a few levels, gives an element more than a few attributes
// or comes near the size bound; a declared entity referenced many times expands a small file into
// gigabytes, deep nesting exhausts the stack of a recursive parser, and Qt's readers look for a
// repeated attribute among all the element's earlier ones, so one element of many attributes costs
// time in the square of their number. The bounds live here so that every reader, the document base's
// pre-pass and any stream reader, applies the same ones.

#include <QtGlobal>
#include <QString>

class QByteArray;
class QIODevice;
class QXmlStreamReader;

namespace XmlLimits {

// Bytes of a file, characters of a text already in memory.
constexpr qint64 MAX_DOCUMENT_SIZE = 64 * 1024 * 1024;
constexpr int MAX_DEPTH = 256;
constexpr int MAX_ATTRIBUTES = 64; // of one element

struct Failure {
    QString message;
    int line = 0;
    int column = 0;
};

// Follows the tokens of one QXmlStreamReader: call check() after each readNext(). False, with
// the reason and where, once the document declares an entity or nests too deep.
class Guard {
public:
    bool check(const QXmlStreamReader& reader, Failure* failure);

private:
    int m_nDepth = 0;
};

// The device's bytes from its position to its end, or the first MAX_DOCUMENT_SIZE + 1 of them:
// enough for checkDocument() to refuse a larger document without reading it all.
QByteArray readDocument(QIODevice* device);

// False with the reason when a document of this many bytes or characters is beyond the bounds.
bool checkSize(qint64 size, Failure* failure);

// Reads the whole document once with QXmlStreamReader, after one pass that counts the attributes
// of each element in time that grows with the document's length. False with the reason when it is
// beyond the bounds or not well-formed, so that no later parser sees what this one refused.
bool checkDocument(const QByteArray& bytes, Failure* failure);
bool checkDocument(const QString& text, Failure* failure);

} // namespace XmlLimits
