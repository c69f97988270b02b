#include "common/UrlParser.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// nullptr: the accessor gives a null string.
struct UrlRow {
    const char* name;
    const char* url;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* scheme;
};

void PrintTo(const UrlRow& row, std::ostream* os)
{
    *os << row.name;
}

void expectPart(const QString& got, const char* want, const char* what)
{
    if (!want) {
        EXPECT_TRUE(got.isNull()) << what << " = '" << got.toStdString() << "'";
    } else {
        EXPECT_EQ(got.toStdString(), want) << what;
    }
}

class UrlParserTest : public ::testing::TestWithParam<UrlRow> {};

TEST_P(UrlParserTest, Parts)
{
    const UrlRow& r = GetParam();
    const CUrlParser p(QString::fromUtf8(r.url));
    expectPart(p.host(), r.host, "host");
    EXPECT_EQ(p.port(), r.port);
    expectPart(p.userName(), r.user, "userName");
    expectPart(p.password(), r.password, "password");
    expectPart(p.scheme(), r.scheme, "scheme");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UrlParserTest,
    ::testing::Values(
        UrlRow{"Full", "http://user:secret@proxy.example.com:3128", "proxy.example.com", 3128, "user", "secret", "http"},
        UrlRow{"HostPort", "proxy.example.com:8080", "proxy.example.com", 8080, nullptr, nullptr, nullptr},
        UrlRow{"HostOnly", "proxy.example.com", "proxy.example.com", 0, nullptr, nullptr, nullptr},
        UrlRow{"SchemeHost", "https://10.0.0.1", "10.0.0.1", 0, nullptr, nullptr, "https"},
        UrlRow{"CredentialsNoPort", "http://u:p@h", "h", 0, "u", "p", "http"},
        // The patterns are case-sensitive: a scheme in capitals matches none of them.
        UrlRow{"UpperCaseScheme", "HTTP://proxy:80", nullptr, 0, nullptr, nullptr, nullptr},
        // An IPv6 literal holds ':' and so is no host.
        UrlRow{"Ipv6", "http://[::1]:3128", nullptr, 0, nullptr, nullptr, nullptr},
        // Without a colon in front of '@' there are no credentials, and '@' falls into the host.
        UrlRow{"UserWithoutPassword", "user@proxy:3128", "user@proxy", 3128, nullptr, nullptr, nullptr},
        // Empty captures come back null, not empty.
        UrlRow{"EmptyPassword", "u:@h:1", "h", 1, "u", nullptr, nullptr},
        UrlRow{"EmptyUser", "https://:p@h:2", "h", 2, nullptr, "p", "https"},
        UrlRow{"EmptyPort", "proxy:", "proxy", 0, nullptr, nullptr, nullptr},
        UrlRow{"PortTooLong", "proxy:99999999999", "proxy", 0, nullptr, nullptr, nullptr},
        UrlRow{"TwoAtSigns", "a:b@c:d@e:1", nullptr, 0, "a", "b", nullptr},
        UrlRow{"Empty", "", nullptr, 0, nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<UrlRow>& info) { return std::string(info.param.name); });

}  // namespace
