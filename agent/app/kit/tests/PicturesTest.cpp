// Every picture the agent's windows and the wizard name is in the resources, under the name
// exactly as they write it ("qrc:" URLs of QML, ":/" and ":" paths of widgets).

#include <QPixmap>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

struct Picture {
    const char* name;
    QSize size; // empty: any size
};

// A QML "qrc:/…" URL names the resource ":/…".
QString resourcePath(const char* name)
{
    const QString text = QString::fromLatin1(name);
    return text.startsWith(QLatin1String("qrc:")) ? QLatin1Char(':') + QUrl(text).path() : text;
}

TEST(Pictures, EveryNamedPictureLoads)
{
    const Picture pictures[] = {
        {":/Pixmaps/about_logo.png", QSize(104, 23)},
        {":/Pixmaps/cable.png", {}},
        {":/Pixmaps/passcode_textbox.png", QSize(36, 52)},
        {":/Pixmaps/passcode_textbox_focused.png", QSize(36, 52)},
        {":/Pixmaps/warning.png", {}},
        {":Pixmaps/disk.png", QSize(16, 16)},
        {":Pixmaps/partition.png", QSize(16, 16)},
        {":Pixmaps/partition_activeos.png", QSize(16, 16)},
        {":Pixmaps/logo_ZR_128.png", QSize(128, 128)},
        {":Pixmaps/logo_ZR_256.png", QSize(256, 256)},
        {"qrc:/Pixmaps/USB.png", {}},
        {":/pixmaps/Migration/over_network.png", QSize(100, 100)},
        {":/pixmaps/Migration/external_storage.png", QSize(100, 100)},
        {"qrc:/pixmaps/Migration/over_network.png", {}},
        {"qrc:/pixmaps/Migration/external_storage.png", {}},
        {":/pixmaps/ZF10_Theme/Header_divider.png", {}},
        {":/pixmaps/ZF10_Theme/alert_16x16.png", QSize(16, 16)},
        {":/pixmaps/ZF10_Theme/alert_32x32.png", QSize(32, 32)},
        {":/pixmaps/ZF10_Theme/alert_64x64.png", QSize(64, 64)},
        {":/pixmaps/ZF10_Theme/cross.png", {}},
        {"qrc:/pixmaps/ZF10_Theme/alert_16x16.png", {}},
        {"qrc:/pixmaps/ZF10_Theme/cross.png", {}},
        {"qrc:/migrate.png", QSize(128, 128)},
        {":images/completed.png", QSize(32, 32)},
    };
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        const QPixmap loaded(resourcePath(picture.name));
        ASSERT_FALSE(loaded.isNull());
        if (!picture.size.isEmpty()) {
            EXPECT_EQ(loaded.size(), picture.size);
        }
    }
}

} // namespace
