// Replays every saved fuzz input (ZolvaneObjects/fuzz/regressions) through the event readers.
#include "ZolvaneObjects/fuzz/EventFuzzInput.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <QDir>

namespace {

class EventFuzzRegressionTest : public XmlTestBase {};

TEST_F(EventFuzzRegressionTest, SavedInputsReadCleanly)
{
    const QDir dir(QStringLiteral(ZLV_SOURCE_DIR "/ZolvaneObjects/fuzz/regressions"));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name);
        const QByteArray input = file.readAll();
        SCOPED_TRACE(qPrintable(name));
        fuzzEventInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    }
}

} // namespace
