// The one rule for secrets: every layout of testsupport/SecretLayouts.h as text, as bytes and in
// place, the state a private key carries from one text into the next, URL values, and bytes
// that are no UTF-8.
#include "common/SecretMask.h"
#include "testsupport/SecretLayouts.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::string masked(const char* text)
{
    return maskSecrets(QString::fromUtf8(text)).toStdString();
}

class SecretLayoutTest : public ::testing::TestWithParam<SecretLayout> {};

TEST_P(SecretLayoutTest, TextBytesAndBufferGiveTheSameMaskedText)
{
    const SecretLayout& row = GetParam();
    EXPECT_EQ(masked(row.text), row.masked);
    EXPECT_EQ(maskSecrets(QByteArray(row.text)).toStdString(), row.masked);
    std::vector<char> buffer(4096);
    const size_t length = strlen(row.text);
    memcpy(buffer.data(), row.text, length);
    SecretMaskState state;
    EXPECT_EQ(std::string(buffer.data(), maskSecretsInPlace(buffer.data(), length, buffer.size(), state)), row.masked);
    // Masked text stays as it is: a report may collect a log that was masked when written.
    EXPECT_EQ(masked(row.masked), row.masked);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SecretLayoutTest, ::testing::ValuesIn(kSecretLayouts),
                         [](const ::testing::TestParamInfo<SecretLayout>& info) { return std::string(info.param.name); });

TEST(SecretMaskTest, TextsWithoutSecretsStayAsTheyAre)
{
    for (const char* text : kNoSecretLayouts) {
        EXPECT_EQ(masked(text), text);
        EXPECT_EQ(maskSecrets(QByteArray(text)), QByteArray(text));
    }
    EXPECT_EQ(masked(""), "");
}

TEST(SecretMaskTest, LinesKeepTheirEndsAndTheirBytes)
{
    EXPECT_EQ(masked("password=x\r\nuser=bob\r\n"), "password=***\r\nuser=bob\r\n");
    // A line in another encoding keeps its bytes when it holds no secret.
    EXPECT_EQ(maskSecrets(QByteArray("caf\xe9 ok\npassword=x\n")), QByteArray("caf\xe9 ok\npassword=***\n"));
    // A text's surrogate without its pair is no UTF-16 to match: in a line with a secret it
    // becomes U+FFFD, elsewhere it stays.
    const QString lone = QString(QChar(0xD800)) + QStringLiteral(" plain\n") + QChar(0xDC00) + QStringLiteral(" password=x");
    EXPECT_EQ(maskSecrets(lone), QString(QChar(0xD800)) + QStringLiteral(" plain\n") + QChar(QChar::ReplacementCharacter) +
                                     QStringLiteral(" password=***"));
}

// A log written one line per call: the key's body lines come in texts of their own.
TEST(SecretMaskTest, PrivateKeyBodyInLaterTextsOfAStream)
{
    SecretMaskState state;
    const char* const texts[] = {"-----BEGIN OPENSSH PRIVATE KEY-----", "b3BlbnNzaC1rZXktdjEAAAAA",
                                 "QyNTUxOQAAACBVr3Lz", "-----END OPENSSH PRIVATE KEY-----", "next", "MIIB"};
    const char* const expected[] = {"-----BEGIN OPENSSH PRIVATE KEY-----", "***", "***",
                                    "-----END OPENSSH PRIVATE KEY-----", "next", "MIIB"};
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i)
        EXPECT_EQ(maskSecrets(QByteArray(texts[i]), &state), QByteArray(expected[i])) << i;
    EXPECT_FALSE(state.inPrivateKey);

    // A block without its end stops at the first line that is no key body.
    EXPECT_EQ(maskSecrets(QByteArray("-----BEGIN PRIVATE KEY-----"), &state), "-----BEGIN PRIVATE KEY-----");
    EXPECT_EQ(maskSecrets(QByteArray("MIIEvQIBADANBgkqhkiG9w0BAQEFAASC"), &state), "***");
    EXPECT_EQ(maskSecrets(QByteArray("disk sda: 3 partitions"), &state), "disk sda: 3 partitions");
    EXPECT_EQ(maskSecrets(QByteArray("MIIEvQIBADANBgkqhkiG9w0BAQEFAASC"), &state), "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC");
}

// A text copied a block at a time comes out as the whole text masked at once, wherever the blocks
// cut its lines (a key's body, a line of a secret, a carriage return); a writer that refuses stops it.
TEST(SecretMaskTest, StreamInBlocksMasksAsTheWholeText)
{
    QByteArray text = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\r\n";
    for (const SecretLayout& row : kSecretLayouts)
        text += QByteArray(row.text) + "\n";
    for (const char* plain : kNoSecretLayouts)
        text += QByteArray(plain) + "\r\n";
    text += "password=last line without a feed";
    const QByteArray whole = maskSecrets(text);
    for (const int block : {1, 7, 64, 4096, int(text.size())}) {
        QByteArray streamed;
        SecretMaskStream stream([&](const char* data, int size) {
            streamed.append(data, size);
            return true;
        });
        for (int at = 0; at < text.size(); at += block)
            ASSERT_TRUE(stream.add(text.constData() + at, std::min(block, int(text.size()) - at)));
        ASSERT_TRUE(stream.finish());
        EXPECT_EQ(streamed.toStdString(), whole.toStdString()) << "blocks of " << block;
    }
    SecretMaskStream refused([](const char*, int) { return false; });
    EXPECT_TRUE(refused.add("no line feed yet", 16));
    EXPECT_FALSE(refused.add(" ends here\nmore", 15));
}

TEST(SecretMaskTest, BufferGrowsUpToItsCapacity)
{
    char text[16];
    memcpy(text, "password=ab    ", 15);
    SecretMaskState state;
    // "password=***" does not fit in 11 bytes: the rest is cut, nothing is written beyond.
    EXPECT_EQ(maskSecretsInPlace(text, 11, 11, state), 11u);
    EXPECT_EQ(std::string(text, 11), "password=**");
    EXPECT_EQ(std::string(text + 11, 4), "    ");
}

// A URL or proxy address as patchwarden prints it: the password goes, the rest stays readable.
TEST(SecretMaskTest, UrlValues)
{
    const struct {
        const char* url;
        const char* printed;
    } rows[] = {
        {"http://user:s3cret@host:8080/a/list.xml", "http://user:***@host:8080/a/list.xml"},
        {"https://user:pa/ss@w@host/x", "https://user:***@host/x"}, // "/" and "@" in the password
        {"user:s3cret@proxy:3128", "user:***@proxy:3128"},          // no scheme: a proxy setting
        {"user:pa@ss:w/rd@[2001:db8::1]:3128/", "user:***@[2001:db8::1]:3128/"},
        {"dom%5Cuser:s3cret@10.0.0.1", "dom%5Cuser:***@10.0.0.1"},
        // Without a scheme only an address as a whole: mail addresses in a sentence stay.
        {"Dec 18 06:12:01 mx postfix/smtp[811]: 4F2A1: to=<alice@example.com>, status=sent",
         "Dec 18 06:12:01 mx postfix/smtp[811]: 4F2A1: to=<alice@example.com>, status=sent"},
        {"a:b@c d", "a:b@c d"},
        {"user:s3cret@proxy:3128;x", "user:s3cret@proxy:3128;x"},
        {"/tmp/a:b@c/list.xml", "/tmp/a:b@c/list.xml"},
        {"http://9f86d081884c7d65@host/x", "http://***@host/x"}, // a token alone
        {"ssh://git@host/x", "ssh://git@host/x"},              // a user's name
        {"http://host:8080/a@b", "http://host:***@b"}, // a path with "@": rather too much than too little
        {"http://host/list.xml?token=abc&x=1", "http://host/list.xml?token=***&x=1"},
        {"http://user:@host/", "http://user:@host/"},
        {"/var/tmp/list.xml", "/var/tmp/list.xml"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(maskUrlPassword(QString::fromUtf8(row.url)).toStdString(), row.printed) << row.url;
}

// A document keeps its markup: escaped layouts in its texts are seen, and the values its own
// names make secret go, but no rule runs over a closing tag.
TEST(SecretMaskTest, XmlDocumentsAreMaskedAsTheyRead)
{
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Report version=\"2\">\n"
        " <Environment>HOME=/root\nZLV_TOKEN=S3CRET</Environment>\n"
        " <Mounts>{&quot;password&quot;: &quot;S3CRET&quot;} &lt;Key&gt;S3CRET&lt;/Key&gt;</Mounts>\n"
        " <Proxy user=\"u\" password=\"S3CRET\" note=\"token=S3CRET\"/>\n"
        " <ProxyPassword>\nS3CRET\n</ProxyPassword>\n"
        " <Settings><![CDATA[Authorization: token S3CRET]]></Settings>\n"
        "</Report>\n");
    const QString masked = maskSecretsInXml(xml);
    EXPECT_FALSE(masked.contains(QLatin1String("S3CRET"))) << masked.toStdString();
    QMap<QString, QString> texts;
    QXmlStreamReader reader(masked);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QString name = reader.name().toString();
        if (name == QLatin1String("Proxy")) {
            for (const QXmlStreamAttribute& a : reader.attributes())
                texts[a.name().toString()] = a.value().toString();
        } else if (name != QLatin1String("Report")) {
            texts[name] = reader.readElementText();
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    const QMap<QString, QString> expected = {
        {"Environment", "HOME=/root\nZLV_TOKEN=***"},
        {"Mounts", "{\"password\": \"***\"} <Key>***</Key>"},
        {"user", "u"},
        {"password", "***"},
        {"note", "token=***"},
        {"ProxyPassword", "***"},
        {"Settings", "Authorization: token ***"},
    };
    EXPECT_EQ(texts, expected);
    // Without anything to mask the text stays as it is, formatting and all.
    const QString plain = QStringLiteral("<a  x='1'><b/>\n</a>");
    EXPECT_EQ(maskSecretsInXml(plain), plain);
    // No document: as any text.
    EXPECT_EQ(maskSecretsInXml(QStringLiteral("<a>password=x")), QStringLiteral("<a>password=***"));
}

// A proxy's address keeps all but its password in every form programs take it, with a scheme or
// without.
TEST(SecretMaskTest, EnvironmentProxiesWithAndWithoutAScheme)
{
    const struct {
        const char* entry;
        const char* kept;
    } rows[] = {
        {"http_proxy=alice:Px9Nos4kW@proxy.corp:3128", "http_proxy=alice:***@proxy.corp:3128"},
        {"https_proxy=http://alice:Px9Nos4kW@proxy.corp:3128/", "https_proxy=http://alice:***@proxy.corp:3128/"},
        {"all_proxy=socks5h://alice:Px9Nos4kW@proxy.corp:1080", "all_proxy=socks5h://alice:***@proxy.corp:1080"},
        {"HTTP_PROXY=dom%5Calice:Px9Nos4kW@proxy.corp:3128", "HTTP_PROXY=dom%5Calice:***@proxy.corp:3128"},
        {"HTTPS_PROXY=alice:Px9@Nos4kW@[2001:db8::1]:3128", "HTTPS_PROXY=alice:***@[2001:db8::1]:3128"},
        {"ftp_proxy=http://alice:Px9Nos4kW@[2001:db8::1]:3128", "ftp_proxy=http://alice:***@[2001:db8::1]:3128"},
        {"ALL_PROXY=alice:Px9/Nos4kW@proxy.corp", "ALL_PROXY=alice:***@proxy.corp"},
        {"http_proxy=proxy.corp:3128", "http_proxy=proxy.corp:3128"},
        {"https_proxy=http://alice@proxy.corp:3128", "https_proxy=http://alice@proxy.corp:3128"},
        {"no_proxy=localhost,127.0.0.1,.corp", "no_proxy=localhost,127.0.0.1,.corp"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(maskEnvironment({QString::fromUtf8(row.entry)}).toStdString(), row.kept) << row.entry;
}

// An environment keeps the values of the variables that say how the program ran (a proxy's without
// its password); every other variable keeps its name only, whatever its value looks like.
TEST(SecretMaskTest, EnvironmentKeepsOnlyHarmlessValues)
{
    const QStringList entries = {
        QStringLiteral("HOME=/root"),
        QStringLiteral("LANG=de_DE.UTF-8"),
        QStringLiteral("LC_TIME=C"),
        QStringLiteral("PATH=/usr/local/bin:/usr/bin"),
        QStringLiteral("TERM=xterm-256color"),
        QStringLiteral("DISPLAY=:0"),
        QStringLiteral("XDG_SESSION_TYPE=x11"),
        QStringLiteral("ZLV_LOG_LEVEL=4"),
        QStringLiteral("https_proxy=http://alice:S3CRET@proxy:3128/"),
        QStringLiteral("ZLV_REPORT_NOTE=kept"),
        QStringLiteral("MY_APP_CONFIG=host=db user=bob S3CRET"),
        QStringLiteral("DEPLOY_TOKEN=first S3CRET line\nsecond S3CRET line"),
        QStringLiteral("EMPTY="),
        QStringLiteral("NOVALUE"),
    };
    EXPECT_EQ(maskEnvironment(entries).toStdString(),
              "HOME=/root\n"
              "LANG=de_DE.UTF-8\n"
              "LC_TIME=C\n"
              "PATH=/usr/local/bin:/usr/bin\n"
              "TERM=xterm-256color\n"
              "DISPLAY=:0\n"
              "XDG_SESSION_TYPE=x11\n"
              "ZLV_LOG_LEVEL=4\n"
              "https_proxy=http://alice:***@proxy:3128/\n"
              "ZLV_REPORT_NOTE=***\n"
              "MY_APP_CONFIG=***\n"
              "DEPLOY_TOKEN=***\n"
              "EMPTY=***\n"
              "NOVALUE");
}

// Lines that look close to the new layouts and hold nothing: prose, a plain "-p" elsewhere, a
// percent that is no user's, an escaped path.
TEST(SecretMaskTest, CloseLayoutsWithoutSecrets)
{
    for (const char* text : {"Failed to read token: file missing", "docker run -p 8080:80 image",
                             "smbclient //srv/My%20Share -N", "progress 50% done", "ldapsearch -x -W -b dc=x",
                             "client-certificate-data: LS0tLS1CRUdJTg==", "a=b=c=d=e=f=g=h"})
        EXPECT_EQ(masked(text), text);
}

TEST(SecretMaskTest, SecretNames)
{
    for (const char* name : {"APIKEY", "apiKey", "PGPASS", "GITHUB_PAT", "pats", "AUTH_HEADER", "OAuth", "session_id",
                             "X-Auth-Token", "Proxy-Authorization", "private_key", "bindpw", "rootpw", "SESSION_ID"})
        EXPECT_TRUE(isSecretName(QString::fromLatin1(name))) << name;
    for (const char* name : {"PATH", "Keyboard", "KEYBOARD", "AUTHOR", "libexpat1", "compat", "user", "", "key_size", "KEY_TYPE",
                             "password-file", "TOKEN_PATH", "SSH_AUTH_SOCK", "LoadCredential", "password-stdin"})
        EXPECT_FALSE(isSecretName(QString::fromLatin1(name))) << name;
}

} // namespace
