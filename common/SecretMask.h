#pragma once
// The one rule for secrets in what the programs write. Every trace-log line of both programs
// (common/Logger.cpp) and every text and file a problem report collects pass through here, so that
// a password, token or key that a component, a tool's output or a configuration file holds reaches
// neither the log (which every user can read) nor a report in clear. Secrets become "***":
// - values whose name holds a secret (isSecretName): "name=value" (a line, an environment entry,
//   within a line as in "rw,password=x", "?token=x&", "Password=x;"), "name = value",
//   "name: value", "- name: value", "name -- value", "--name=value", "--name value",
//   name="value", "name": "value", <name>value</name>, <name value="x"/>, and the value of an
//   element or a value attribute that a name, key or id attribute names
//   (<entry key="ProxyPassword">x</entry>);
// - a URL's user information: its password up to the last "@" of the address (it may hold "/",
//   ":" or "@"), or all of it when there is no password (a token alone);
// - the credentials of "Authorization:" and "Proxy-Authorization:" (the scheme stays), of
//   "Bearer" and of "Basic";
// - a header whose name holds a secret within quotes ("-H 'X-Api-Key: x'");
// - the password of .netrc lines ("machine h login u password x");
// - the body of a private key block ("-----BEGIN ... PRIVATE KEY-----");
// - within a line, "name: value" and "name = value" ("X-Auth-Token: x", "client-key-data: x",
//   "aws_secret_access_key = x"), also where a value holds an assignment of its own
//   ("PGOPTS=PGPASSWORD=x", "-Dx.keyStorePassword=x") or the name is URL-encoded ("pass%77ord=x");
//   after a name of one plain word ("token: x") only a value that looks made by a program, after
//   a password's ("the password: x") any but a plain word that more words follow;
// - the body of a PuTTY key's private part ("Private-Lines: N" and the N lines after it);
// - "-p x" and "-px" of mysql, mariadb, sshpass and "docker login" (podman, nerdctl, buildah),
//   "-w x" of the OpenLDAP tools, "-a x" of redis-cli, the password of "user%x" in a line about
//   SMB (smbclient -U, a variable named so), and the password of curl's "-u user:x" (also where
//   only a name says curl: CURL_ARGS=--user u:x);
// - the quoted password of SQL ("IDENTIFIED BY 'x'", "WITH PASSWORD 'x'", "SET PASSWORD FOR u = 'x'");
// - what follows a prompt for a password ("Password for 'https://u@h': x");
// - the value echoed into "sudo -S" ("echo x | sudo -S cmd") or "passwd --stdin", the password
//   of "echo u:x | chpasswd" and "chpasswd <<< u:x", and the password of
//   "net use d: \\host\share x /user:u";
// - tokens that say what they are, wherever they stand: a JWT ("eyJ..."), GitHub's ("ghp_...",
//   "github_pat_..."), GitLab's ("glpat-..."), Slack's ("xoxb-..."), an AWS access key id
//   ("AKIA...") and the secret key of 40 characters beside it;
// - within a line, a value in quotes or angle brackets after a name that holds a secret
//   ("token: 'x'", "token: <x>"), the column after tabs ("PASSWORD<TAB>x"), a full-width colon
//   as a colon, and a .netrc entry ("... default login u password x");
// - "-p x" of "az login", "-N x" and "-P x" of ssh-keygen, "-px" of 7z, "-P x" of zip, unzip,
//   sqlcmd and ipmitool, "-k x" of openssl, "-A x" and "-X x" of the SNMP tools, "password x" of
//   mysqladmin, the last operand of "htpasswd -b", the password of "net user name x" and of
//   "sqlplus user/x@db".
// Lines without any word a secret needs cost one pass over their characters and are returned as
// they are: the trace log runs this on every line.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>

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

// The same on `length` bytes in place, which may grow up to `capacity` (the rest is cut off);
// returns the new length. Allocates only when the text holds a candidate.
size_t maskSecretsInPlace(char* text, size_t length, size_t capacity, SecretMaskState& state);

// An XML document's text: every text and attribute value is masked as it reads, so that a
// layout the document escapes ("&quot;password&quot;: &quot;x&quot;") is seen, and then the
// elements and attributes that the document's names make secret. Its markup stays intact. A text
// that is no well-formed XML is masked as any other.
QString maskSecretsInXml(const QString& xml);

// An environment's "NAME=value" entries, one per line: an entry whose name holds a secret keeps
// only its name, every other value passes the rule (a value of several lines too).
QString maskEnvironment(const QStringList& entries);

// A text that is one URL or proxy address, also without a scheme ("user:secret@proxy:3128"):
// its password becomes "***" (and, with a scheme, the rest of the rule applies).
QString maskUrlPassword(const QString& url);

// Where the password of a URL or proxy address lies: after the first ":" of the address, up to
// its last "@". False when there is none.
bool findUrlPassword(const QByteArray& url, int* start, int* end);

// Whether a variable, setting, option or field of that name holds a secret: it holds PASS, PWD,
// SECRET, TOKEN, COOKIE, CREDENTIAL, PRIVATE, SESSION or AUTHORIZATION anywhere, or one of its
// words (split at non-letters and at lower-to-upper case changes) is or ends in KEY or AUTH, or
// is PAT or PSK (plural too), case-insensitive. "APIKEY", "PGPASS", "GITHUB_PAT", "AUTH_HEADER",
// "psk" count; "PATH", "Keyboard", "AUTHOR" do not.
bool isSecretName(const QString& name);
