#pragma once
// A line-oriented text of key and value lines grouped into named blocks, kept line by line so that
// writing it back reproduces every byte that was not changed. The owner describes each block (its
// header pattern and line formats) before parsing or building a text. Single owner, no locking.

#include <QHash>
#include <QList>
#include <QMap>
#include <QRegExp>
#include <QSet>
#include <QString>
#include <QStringList>
#include <stdint.h>

#include "common/SmartPtr.h"

class QIODevice;

class KeyValueDataParser {
public:
    enum OpenMode {
        ReadOnly = 0,
        FixedSize = 1,   // same-length replacements only; clearing a block stays allowed
        ReadWrite = 2,
    };

    // One way a line may look: an expression to read it (line break included) and a template with
    // numbered placeholders to write it.
    struct BlockFormat {
        QRegExp Rx;
        int KeyCap = 0;
        QList<int> ValueCaps;
        QString Format;
        int KeyArg = 0;
        QList<int> ValueArgs;
        QList<int> OptionalArgs;   // placeholders that may stay empty; also the groups cut out then
        int MaxCap = 0;

        BlockFormat();
        BlockFormat(const QString& pattern, int keyCap, int valueCap, const QString& format, int keyArg, int valueArg);
        BlockFormat(const QString& pattern, int keyCap, const QSet<int>& valueCaps, const QString& format,
                    int keyArg, const QSet<int>& valueArgs, const QSet<int>& optionalArgs);
    };

    struct Line {
        Line* Next = nullptr;
        Line* Prev = nullptr;
        QString Text;
        QString Key;
        QStringList Values;
        BlockFormat Format;
    };

    struct BlockDescriptor {
        QString Name;
        QRegExp SeparatorRx;
        QString SeparatorText;
        BlockFormat Format;
        QList<BlockFormat> LineFormats;   // tried before Format, in order
        Line* SeparatorLast = nullptr;
        Line* First = nullptr;
        Line* Last = nullptr;
        QMap<QString, Line*> Keys;
    };

    KeyValueDataParser();
    ~KeyValueDataParser();
    KeyValueDataParser(const KeyValueDataParser&) = delete;
    KeyValueDataParser& operator=(const KeyValueDataParser&) = delete;

    bool DescribeBlock(const QString& name, const BlockFormat& format, const QList<BlockFormat>& lineFormats);
    bool DescribeBlock(const QString& name, const QString& separator, const BlockFormat& format,
                       const QList<BlockFormat>& lineFormats);
    bool DescribeBlock(const QString& name, const QRegExp& separatorRx, const QString& separatorText,
                       const BlockFormat& format, const QList<BlockFormat>& lineFormats);

    // Reads lines from offset until size bytes (0: to the end of the device), maxLines lines, a
    // NUL byte or the last described block's end; a line longer than maxLineLength - 1 bytes comes
    // in pieces.
    bool Parse(OpenMode mode, QIODevice& device, uint64_t offset, uint64_t size, uint32_t maxLineLength,
               uint32_t maxLines);
    uint64_t Dump(QIODevice& device, uint64_t offset) const;
    // Copies at most size - offset bytes; the buffer's last byte always ends up 0.
    uint64_t Dump(char* buffer, uint32_t size, uint32_t offset) const;
    void Clean();

    bool GetBlockKeys(const QString& block, QStringList& keys) const;
    QMap<QString, QStringList> GetBlockValues(const QString& block) const;
    Line* GetLineByKey(const QString& block, const QString& key) const;
    bool GetLineIdx(const QString& block, const QString& key, uint32_t& index) const;
    Line* GetLineByIdx(const QString& block, uint32_t index) const;

    bool InsertLine(const QString& block, const QString& key, const QStringList& values);
    bool SetKey(const QString& block, const QString& key, const QString& newKey);
    bool RemoveLine(const QString& block, const QString& key);
    bool ClearBlock(const QString& block);

    OpenMode Mode() const { return m_Mode; }

private:
    typedef SmartPtr<BlockDescriptor> BlockPtr;

    bool AddBlock(BlockDescriptor* block);
    BlockDescriptor* FindBlock(const QString& name) const;
    bool MatchBlockSeparator(BlockDescriptor& block, Line* line);
    bool MatchAndFillBlock(BlockDescriptor& block, const QString& text, Line* line);
    bool MatchAndFillBlock(BlockDescriptor& block, const BlockFormat& format, const QString& text, Line* line,
                           bool extend);
    bool UpdateLine(BlockDescriptor& block, Line* line, const QString& newKey, const QStringList& newValues);
    void RemoveLine(Line* line, BlockDescriptor& block);
    Line* NewLine(const QString& text, Line* after);
    static void FreeLine(Line* line);

    OpenMode m_Mode = ReadWrite;
    QHash<QString, BlockPtr> m_Blocks;
    QList<BlockPtr> m_BlockList;
    Line m_Lines;   // list head; holds no text
};
