#pragma once
// The one rule for secrets in what the programs write. Every trace-log line of both programs
// (common/Logger.cpp) and every text and file a problem report collects pass through here, so that
// a password, token or key that a component, a tool's output or a configuration file holds reaches
// neither the log (which every user can read) nor a report in clear. Secrets become "***".
//
// The rule is one table of rules (common/SecretRules.cpp, a row per layout, the way secret
// scanners keep theirs), each a scanner that reads a line once from left to right, started only by
// the words it needs: masking costs time in proportion to a line's length whatever it holds, and a
// line without any of those words costs one pass over its characters and is returned as it is.
// The rows, by kind:
// - a quoted value bound to a name that holds a secret by any operator, arrow or call, as code and
//   its logs write it: name="x", password == "x", user.password !== "x", "x" == my_password,
//   password := "x", NSString *password = @"x", 'password' => 'x', secret -> "x", password[0] =
//   "x", char db_password[] "x", conn.setPassword("x"), password.assign("x");
// - values whose name holds a secret (isSecretName): "name=value" (a line, an environment entry,
//   within a line as in "rw,password=x", "?token=x&", "Password=x;", also a name URL-encoded or
//   within another value: "pass%77ord=x", "PGOPTS=PGPASSWORD=x", "-Dx.keyStorePassword=x"),
//   "name = value", "name: value", "- name: value", "name -- value", "--name=value", "--name
//   value", name="value", "name": "value", <name>value</name>, <name value="x"/>, the value of an
//   element or a value attribute that a name, key or id attribute names (<entry
//   key="ProxyPassword">x</entry>), a header within quotes ("-H 'X-Api-Key: x'"), a table's
//   column after tabs whose name is a password's, a secret's or a token's ("PASSWORD", "SECRET",
//   "TOKEN", "API_KEY"); within a line "name: value" and "name = value" ("X-Auth-Token: x",
//   "aws_secret_access_key = x"): after a name of one plain word ("token: x") only a value that
//   looks made by a program, after a password's ("the password: x", "db password:x") any but a
//   plain word that more words follow; and after any word that names a secret, a long random
//   value (sixteen characters or more of letters and digits) whatever stands between ("token ->
//   x", "the token is x"), in quotes after a few words more ("SECRET used for signing is "x"");
// - a proxy's address without a scheme after a name that holds "proxy" ("http_proxy=u:x@h:3128",
//   "--proxy u:x@[::1]:3128");
// - a URL's password, up to the last "@" of the address (it may hold "/", ":" or "@"), and its user
//   information without a password where it looks like a token ("https://ghp_x@h"; "ssh://git@h"
//   keeps its user); a signature in a URL's query ("sig=", "X-Amz-Signature="); the secret path
//   of Slack's and Discord's webhooks and SoftLayer's API;
// - the credentials of "Authorization:" and "Proxy-Authorization:" (the scheme stays), of "Bearer"
//   and of "Basic";
// - tokens that say what they are, wherever they stand: a JWT, GitHub's, GitLab's (every kind:
//   "glpat-", "glsoat-", "glrt-"...), Slack's, Google's ("AIza..."), Stripe's ("sk_live_..."),
//   SendGrid's ("SG.x.y"), npm's, Hugging Face's, OpenAI's ("sk-..."), Braintree's
//   ("access_token$production$...") and a Telegram bot's ("123456789:AA...") tokens, an AWS access
//   key id and the secret key of 40 characters beside it;
// - tools' passwords on their command lines: "-p" of mysql, mariadb, sshpass, "docker login",
//   "az login", rdesktop, psexec, useradd and usermod, "-w" of the OpenLDAP tools, "-a" of
//   redis-cli, "-N" and "-P" of ssh-keygen, "-p" glued of 7z, "-P" of zip, unzip, sqlcmd,
//   ipmitool and mosquitto_pub/sub, "-k" of openssl, "-A", "-X" and the community "-c" (but
//   "public") of the SNMP tools, "/p:" of xfreerdp, "password x" of mysqladmin, the last operand
//   of "htpasswd -b", the password of "net user name x", "net use d: \\h\s x", "sqlplus user/x@db",
//   "wpa_passphrase ssid x", "rabbitmqctl add_user u x", the value after a secret's name in
//   "nmcli ... password x" and "aws configure set aws_secret_access_key x", "user%x" in a line about
//   SMB, curl's "-u user:x"; what a command reads from standard input ("echo x | sudo -S", "|
//   passwd --stdin", "| docker login --password-stdin", "| kinit", "echo u:x | chpasswd",
//   "chpasswd <<< u:x"); SQL that sets a password; what follows a prompt for a password;
// - lines of configuration files: .netrc, .pgpass ("host:port:db:user:x"), postfix's sasl_passwd
//   ("[host]:port user:x"), PPP's chap-secrets ("client * x *"), ipsec.secrets (": PSK "x""), a
//   preseed answer of the type password, a lower-case keyword that names a secret and its value
//   ("requirepass x", "bindpw x", "rootpw --plaintext x", "smtp_password x");
// - the body of a private key block ("-----BEGIN ... PRIVATE KEY-----"), also over several texts,
//   and the private lines of a PuTTY key.
// What only names a secret stays: where it lies ("--password-file=/etc/x", "SSH_AUTH_SOCK=...",
// "Host key: /etc/ssh/ssh_host_ed25519_key"), how large or of what kind it is ("key_size=2048"), a
// credential loaded from a path ("LoadCredential=id:/path"), a public key's id after the bare word
// "key" ("gpg: key 648ACFD622F3D138: public key ... imported"), yes or no ("(using password: YES)"),
// the working folder ("PWD=/home/bob"), and words after a program's name and a colon ("oauth:
// token_type=bearer expires_in=3600").

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>

// What one text leaves open for the next of the same stream: the body of a private key whose
// BEGIN line came in an earlier text (a log written one line per call).
struct SecretMaskState {
    bool inPrivateKey = false;
    // Lines of a PuTTY key's private part still to come ("Private-Lines: N").
    int privateLines = 0;
    bool pending() const { return inPrivateKey || privateLines > 0; }
};

QString maskSecrets(const QString& text);

// The same for bytes of UTF-8 lines (a log): lines without a secret keep their bytes as they are,
// whatever their encoding.
QByteArray maskSecrets(const QByteArray& text, SecretMaskState* state = nullptr);

// A text that comes and goes in blocks (a log a report copies): the complete lines of each block
// pass the rule as they come and go on to `write`, a line that a block's end cuts waits for the
// rest; only a block and one line are held, whatever the text's size. The masked text is the one
// maskSecrets gives of the whole.
class SecretMaskStream {
public:
    // Takes a piece of the masked text; false stops the stream.
    using Write = std::function<bool(const char* data, int size)>;
    explicit SecretMaskStream(Write write) : m_write(std::move(write)) {}
    // False when `write` refused a piece.
    bool add(const char* data, int size);
    // The last line, when the text does not end with a line feed.
    bool finish();

private:
    bool pass(const char* data, int size);

    Write m_write;
    SecretMaskState m_state;
    QByteArray m_partial;
    QByteArray m_masked;
};

// The same on `length` bytes in place, which may grow up to `capacity` (the rest is cut off);
// returns the new length. Allocates only when the text holds a candidate.
size_t maskSecretsInPlace(char* text, size_t length, size_t capacity, SecretMaskState& state);

// An XML document's text: every text and attribute value is masked as it reads, so that a
// layout the document escapes ("&quot;password&quot;: &quot;x&quot;") is seen, and then the
// elements and attributes that the document's names make secret. Its markup stays intact. A text
// that is no well-formed XML is masked as any other.
QString maskSecretsInXml(const QString& xml);

// An environment's "NAME=value" entries, one per line, as a problem report sends them off the
// machine: every name stays, but only the variables known to hold no secret keep their values
// (locale, paths, terminal, display, session, this product's settings; a proxy's without its
// password); every other value becomes "***", whatever it looks like.
QString maskEnvironment(const QStringList& entries);

// A text that is one URL or proxy address, also without a scheme ("user:secret@proxy:3128",
// "user:secret@[::1]:3128/"): its password becomes "***" (and, with a scheme, the rest of the rule
// applies). A text without a scheme that is no such address as a whole stays as it is: a mail
// address in a sentence ("to=<alice@example.com>") holds no password.
QString maskUrlPassword(const QString& url);

// Where the password of a URL or proxy address lies: after the first ":" of the address, up to
// its last "@"; without a scheme only in an address as a whole. False when there is none.
bool findUrlPassword(const QByteArray& url, int* start, int* end);

// Whether a variable, setting, option or field of that name holds a secret: it holds PASS, PWD,
// SECRET, TOKEN, COOKIE, CREDENTIAL, PRIVATE, SESSION or AUTHORIZATION anywhere, or one of its
// words (split at non-letters and at lower-to-upper case changes) is or ends in KEY, AUTH or PW,
// or is PAT or PSK (plural too), or starts with the password of another language ("contraseña",
// "contrasena", "senha", "Kennwort", "wachtwoord", "salasana", "heslo", "haslo", "jelszó",
// "losenord", "adgangskode"), case-insensitive; unless its last word says where the secret
// lies, how large or of what kind it is (FILE, PATH, DIR, SOCK, SIZE, LENGTH, BITS, TYPE, NAME,
// URL, STDIN...) or its first is LOAD or IMPORT. "APIKEY", "PGPASS", "GITHUB_PAT", "AUTH_HEADER",
// "psk", "bindpw" count; "PATH", "Keyboard", "AUTHOR", "key_size", "password-file" do not.
bool isSecretName(const QString& name);
