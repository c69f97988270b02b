// Every rule for secrets costs time in proportion to a line's length, whatever the line holds: a
// line four times as long, made of the same near match of a rule (or of its match) again and
// again, takes about four times as long, never sixteen; so does the whole rule on a line of one
// header name again and again, or of four times as many matches. The bound: less than eight times
// as long (kMostRatio). Measured in the thread's own CPU time, the least of several runs of each
// line taken in turn, so that a busy machine neither fails nor passes the test; no wall-clock
// limit. The lines are short enough (16 and 64 KiB) that both stay in a core's own caches, which
// other programs on a busy machine take less of than the shared one: a longer line does not pay
// for memory that the shorter is spared, while a rule that reads its line again for each match
// still takes sixteen times as long.

#include "common/SecretMask.h"
#include "common/SecretRules.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>

namespace {

// A line of `size` bytes: the head, the unit again and again, the tail.
struct Probe {
    const char* rule;
    const char* unit;
    const char* head;
    const char* tail;
};

// Each rule's near misses and matches, by its name in the table.
const Probe kProbes[] = {
    {"private-key", "-----BEGIN RSA PRIVATE KEY ", "", ""},
    {"private-key", "-----BEGIN PRIVATE KEY----- x -----END PRIVATE KEY-----", "", ""},
    {"authorization-header", "Authorization: ", "", ""},
    {"authorization-header", "'Authorization: x", "", ""},
    {"authorization-header", "'Authorization: x' ", "", ""},
    {"bearer-scheme", "Bearer ", "", ""},
    {"bearer-scheme", "bearerx ", "", ""},
    {"basic-scheme", "Basic dXNlcjpwYXNz ", "", ""},
    {"basic-scheme", "Basic ab ", "Basic dXNlcjpwYXNz ", ""},
    {"url-user-information", "a://b:c", "@ ", ""},
    {"url-user-information", "https://u:p@h/ ", "", ""},
    {"url-user-information", "http://9f86d081884c7d65@h ", "", ""},
    {"url-signature", "?sig=x&", "", ""},
    {"url-signature", "sigsig", "sig ", ""},
    {"proxy-address", "http_proxy=alice:pw@proxy:3128 ", "", ""},
    {"proxy-address", "proxy a:b@", "", ""},
    {"proxy-address", "proxy=a:b@", "", ""},
    {"slack-webhook", "hooks.slack.com/", "", ""},
    {"slack-webhook", "https://hooks.slack.com/services/T0/B0/x ", "", ""},
    {"discord-webhook", "discord /api/webhooks/", "", ""},
    {"softlayer-api-key", "api.softlayer.com/soap/v3/", "", ""},
    {"softlayer-api-key", "https://api.softlayer.com/soap/v3/0a1b2c3d/x ", "", ""},
    {"telegram-bot-token", "/bot123456:", "", ""},
    {"telegram-bot-token", "/bot123456:AAabcdefghijklmnopqrstuvwxyz0123456/ ", "", ""},
    {"telegram-bot-token", "123456789:AA ", "", ""},
    {"telegram-bot-token", "1234567891234:AA", "", ""},
    {"telegram-bot-token", "123456789:AAbcdefghijklmnopqrstuvwxyz0123456 ", "", ""},
    {"jwt", "eyJabcdef.", "", ""},
    {"jwt", "eyJabcdef.a.b ", "", ""},
    {"github-token", "ghp_abc ", "", ""},
    {"github-token", "ghp_abcdefghijklmnopqrstuvwxyz ", "", ""},
    {"github-fine-grained-token", "github_pat_x ", "", ""},
    {"gitlab-token", "glpat-x ", "", ""},
    {"gitlab-token", "glsoat-abcdefghijklmnopqrstuvwxyz ", "", ""},
    {"gitlab-token", "gl gr1348941 ", "", ""},
    {"slack-token", "xoxb-x ", "", ""},
    {"aws-access-key", "AKIAABCDEFGHIJKLMNOP ", "", ""},
    {"aws-access-key", "AKIA ASIA ", "", ""},
    {"google-api-key", "AIza ", "", ""},
    {"stripe-key", "sk_live_ ", "", ""},
    {"sendgrid-key", "SG.abcdefghijklmnopq. ", "", ""},
    {"braintree-token", "access_token$production$", "", ""},
    {"braintree-token", "access_token$production$abcdefghij012345$0123456789abcdef0123456789abcdef ", "", ""},
    {"npm-token", "npm_ ", "", ""},
    {"huggingface-token", "hf_ ", "", ""},
    {"openai-key", "sk-abc ", "", ""},
    {"mysql-p", "mysql -p ", "", ""},
    {"mysql-p", "-p x ", "mysql ", ""},
    {"sshpass-p", "sshpass -p ", "", ""},
    {"registry-login-p", "docker login -p ", "", ""},
    {"registry-login-p", "docker --x=docker ", "", ""},
    {"ldap-w", "ldapsearch -w ", "", ""},
    {"ldap-more-w", "ldapwhoami -w ", "", ""},
    {"redis-cli-a", "redis-cli -a ", "", ""},
    {"az-login-p", "az login -p ", "", ""},
    {"ssh-keygen-n-p", "ssh-keygen -N ", "", ""},
    {"7z-p", "7z -p", "", ""},
    {"zip-p", "zip -P ", "", ""},
    {"sqlcmd-ipmitool-p", "sqlcmd -P ", "", ""},
    {"openssl-k", "openssl -k ", "", ""},
    {"snmp-a-x", "snmpwalk -A ", "", ""},
    {"snmp-community", "snmpget -c public ", "", ""},
    {"mysqladmin-password", "mysqladmin password ", "", ""},
    {"freerdp-p", "xfreerdp /p:", "", ""},
    {"rdesktop-p", "rdesktop -p ", "", ""},
    {"psexec-p", "psexec -p ", "", ""},
    {"mosquitto-p", "mosquitto_pub -P ", "", ""},
    {"useradd-p", "useradd -p ", "", ""},
    {"htpasswd-b", "htpasswd -b f u p; ", "", ""},
    {"net-user", "net user u p & ", "", ""},
    {"sqlplus-logon", "sqlplus u/p@d; ", "", ""},
    {"wpa-passphrase", "wpa_passphrase s p; ", "", ""},
    {"rabbitmqctl-user", "rabbitmqctl add_user u p; ", "", ""},
    {"nmcli-secret", "nmcli password p; ", "", ""},
    {"aws-configure-set", "aws configure set aws_secret_access_key k; ", "", ""},
    {"smb-user-password", "smb -U u%p ", "", ""},
    {"smb-user-password", "='%=", "smb ", ""},
    {"curl-user", "curl -u u:p ", "", ""},
    {"curl-user", "-u '", "curl ", ""},
    {"echoed-password", "echo x | sudo -S ", "", ""},
    {"echoed-password", "echo x | ", "sudo ", ""},
    {"chpasswd-here-string", "chpasswd <<< u:p ", "", ""},
    {"chpasswd-here-string", "chpasswd -x ", "", ""},
    {"net-use", "net use \\\\h\\s p ", "", ""},
    {"net-use", "net use ", "", ""},
    {"sql-password", "create user x ", "password ", ""},
    {"sql-password", "identified by 'x' ", "", ""},
    {"sql-password", "set password ", "", ""},
    {"sql-password", "with password ", "", ""},
    {"password-prompt", "password for 'x' ", "", ""},
    {"netrc", "machine h login u password p ", "", ""},
    {"netrc", "default login ", "password ", ""},
    {"pgpass-line", "h:5432:d:u:p", "", ""},
    {"sasl-passwd-line", "u:p", "[smtp.example]:587 ", ""},
    {"chap-secrets-line", "p * ", "bob * ", ""},
    {"chap-secrets-line", "S", "bob * ", " *"},
    {"ipsec-secret", ": PSK \"p\" ", "", ""},
    {"ipsec-secret", "PSK EAP XAUTH ", "", ""},
    {"preseed-password", "p ", "d-i q/a password ", ""},
    {"keyword-value-line", "-x ", "requirepass ", ""},
    {"keyword-value-line", "x ", "smtp_password ", ""},
    {"line-assignment", "x ", "password=", ""},
    {"line-assignment", "x", "pass", ""},
    {"inline-assignment", "password=x ", "", ""},
    {"inline-assignment", "a=a=", "password ", ""},
    {"inline-assignment", "-D-D", "password=", ""},
    {"bound-value", "password='x' ", "", ""},
    {"bound-value", "a= '", "password ", ""},
    {"bound-value", "password == '", "", ""},
    {"bound-value", "'x' == password ", "", ""},
    {"bound-value", "\" == password ", "", ""},
    {"bound-value", "x.password.assign(\"y\") ", "", ""},
    {"bound-value", "a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.password == ", "'x' ", ""},
    {"bound-value", "password[0][1] = @\"x\"; ", "", ""},
    {"bound-value", "[] '", "password ", ""},
    {"bound-value", "Bob's ", "password = ", ""},
    {"json-member", "\"password\": \"x\", ", "", ""},
    {"json-member", "\"k\":\"\\\"", "password ", ""},
    {"quoted-header", "'X-Api-Key: x' ", "", ""},
    {"quoted-header", "':", "token ", ""},
    {"option-value", "--password x ", "", ""},
    {"option-value", "--password '", "", ""},
    {"inline-setting", "token: abcdefgh12345678 ", "", ""},
    {"inline-setting", "password: x ", "", ""},
    {"inline-setting", "token: '", "", ""},
    {"secret-column", "PASSWORD\tx\t", "", ""},
    {"random-after-secret-name", "token -> 0a1b2c3d4e5f6a7b8c9d ", "", ""},
    {"random-after-secret-name", "token is ", "", ""},
    {"random-after-secret-name", "key used for signing \"", "", ""},
    {"random-after-secret-name", "key is \"0a1b2c3d4e5f6a7b8c9d\" ", "", ""},
    {"xml-element", "<Password>x</Password>", "", ""},
    {"xml-element", "<a><![CDATA[", "password ", ""},
    {"xml-element", "<a ", "password ", ""},
    {"xml-element", "<entry key=\"ProxyPassword\" value=\"x\"/>", "", ""},
};

void PrintTo(const Probe& probe, std::ostream* os)
{
    *os << probe.rule << " on \"" << probe.unit << "\"";
}

QByteArray lineOf(const Probe& probe, int size)
{
    QByteArray line(probe.head);
    const QByteArray unit(probe.unit);
    while (line.size() < size)
        line += unit;
    return line + probe.tail;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double secondsFor(const std::function<void()>& work)
{
    const double start = threadSeconds();
    work();
    return threadSeconds() - start;
}

constexpr int kKiB = 1024;
// The bound on the ratio for a text four times as long: linear work gives about 4 (less for short
// lines, where what a call costs whatever the line counts), work that grows with the square of the length 16.
constexpr double kMostRatio = 8;

// How many times longer masking the longer text takes: each repeated often enough that the shorter
// takes a few milliseconds the clock can tell, the two measured in turn, and of each the least
// of its runs: whatever else the machine does only adds to a run. At least kFewestRounds runs of
// each, more (up to kMostRounds) while the ratio is at the bound or above, unless the longer
// already takes a second: masking either line takes milliseconds, a rule that reads the line again
// for each match about a second at once.
constexpr int kFewestRounds = 3;
constexpr int kMostRounds = 24;
double costRatio(const std::function<void()>& shorter, const std::function<void()>& longer)
{
    int times = 1;
    const auto repeated = [&](const std::function<void()>& work) {
        return secondsFor([&] {
            for (int i = 0; i < times; ++i)
                work();
        });
    };
    double leastShort = repeated(shorter);
    while (leastShort < 0.004 && times < (1 << 16)) {
        times *= 2;
        leastShort = repeated(shorter);
    }
    double leastLong = repeated(longer);
    for (int round = 1; round < kMostRounds; ++round) {
        if (round >= kFewestRounds && (leastLong < kMostRatio * leastShort || leastLong >= 1))
            break;
        leastShort = std::min(leastShort, repeated(shorter));
        leastLong = std::min(leastLong, repeated(longer));
    }
    return leastLong / leastShort;
}


TEST(SecretMaskLinearTest, EveryRuleHasAProbe)
{
    QSet<QString> probed;
    for (const Probe& probe : kProbes)
        probed.insert(QString::fromLatin1(probe.rule));
    for (const Secrets::Rule& rule : Secrets::rules())
        EXPECT_TRUE(probed.contains(QString::fromLatin1(rule.name))) << "no probe for the rule " << rule.name;
}

const Secrets::Rule* ruleNamed(const char* name)
{
    for (const Secrets::Rule& rule : Secrets::rules()) {
        if (strcmp(rule.name, name) == 0)
            return &rule;
    }
    return nullptr;
}

// The rule alone over the line, and the parts to mask made of what it found.
void scanWith(const Secrets::Rule& rule, const QByteArray& text)
{
    SecretMaskState state;
    Secrets::Line line(text.constData(), text.size(), state);
    rule.scan(line, rule);
    line.maskedSpans();
}

class RuleCostTest : public ::testing::TestWithParam<Probe> {};

TEST_P(RuleCostTest, FourTimesTheLineTakesFourTimesTheTime)
{
    const Secrets::Rule* rule = ruleNamed(GetParam().rule);
    ASSERT_TRUE(rule) << "no rule named " << GetParam().rule;
    const QByteArray shorter = lineOf(GetParam(), 16 * kKiB);
    const QByteArray longer = lineOf(GetParam(), 64 * kKiB);
    // The probe is one the rule meets: the line holds one of its words.
    const Secrets::Triggers present = Secrets::triggersIn(shorter.constData(), shorter.size());
    EXPECT_TRUE((rule->triggers & present).any()) << "the probe starts no rule named " << GetParam().rule;
    const double ratio = costRatio([&] { scanWith(*rule, shorter); }, [&] { scanWith(*rule, longer); });
    EXPECT_LT(ratio, kMostRatio);
}

INSTANTIATE_TEST_SUITE_P(Rules, RuleCostTest, ::testing::ValuesIn(kProbes), [](const ::testing::TestParamInfo<Probe>& info) {
    std::string name = std::to_string(info.index) + "_" + info.param.rule;
    std::replace_if(name.begin(), name.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// A header name again and again, as text (a report) and as bytes (a log), and in a log's buffer.
TEST(SecretMaskLinearTest, RepeatedAuthorizationInEveryForm)
{
    QByteArray shorter;
    QByteArray longer;
    while (shorter.size() < 16 * kKiB)
        shorter += "Authorization: ";
    while (longer.size() < 64 * kKiB)
        longer += "Authorization: ";
    EXPECT_LT(costRatio([&] { maskSecrets(shorter); }, [&] { maskSecrets(longer); }), kMostRatio);
    const QString shortText = QString::fromLatin1(shorter);
    const QString longText = QString::fromLatin1(longer);
    EXPECT_LT(costRatio([&] { maskSecrets(shortText); }, [&] { maskSecrets(longText); }), kMostRatio);
    EXPECT_EQ(maskSecrets(shorter), QByteArray("Authorization: *** "));
}

// A layout that matches many times on one line, 1,000 times against 4,000: each match is masked
// where it stands, without a new pass over the line. A value that many rules look at, and a
// token that one rule alone finds (where a pass over the line for each match would stand out).
TEST(SecretMaskLinearTest, ManyMatchesOnALineCostInProportion)
{
    for (const char* layout : {"password=x ", "ghp_abcdefghijklmnopqrstuvwxyz "}) {
        SCOPED_TRACE(layout);
        const auto matches = [&](int count) {
            QByteArray line("mount -o ");
            for (int i = 0; i < count; ++i)
                line += layout;
            return line;
        };
        const QByteArray shorter = matches(1000);
        const QByteArray longer = matches(4000);
        EXPECT_EQ(maskSecrets(shorter).count("***"), 1000);
        EXPECT_LT(costRatio([&] { maskSecrets(shorter); }, [&] { maskSecrets(longer); }), kMostRatio);
        const QString shortText = QString::fromLatin1(shorter);
        const QString longText = QString::fromLatin1(longer);
        EXPECT_LT(costRatio([&] { maskSecrets(shortText); }, [&] { maskSecrets(longText); }), kMostRatio);
    }
}

} // namespace
