// The proxy settings of a user: the hand-entered servers, the system's settings and the proxy
// settings document that holds both, as the update controller reads them.
#include "ZolvaneObjects/CDispProxySettings.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <functional>

namespace {

// Three nested settings classes are driven through their XML text and compared with exact tags,
// messages and values. CDispUserSettings is the innermost; CDispInternetExplorerSettings holds
// one, and CDispProxySettings holds one of each. Most inputs start from a minimal valid fragment,
// and a failing case is made by cutting or replacing an exact piece of it, so a change to a
// fragment must be carried into the rows that edit it. The tests go from the innermost class
// outwards, covering writing, reading, property paths, diff and three-way merge, and end with one
// complete document.
class ProxySettingsDocumentTest : public XmlTestBase {};

// Flattens one level of an element for comparison. A leaf becomes "tag=text", so an empty one
// gives "Save=", while an element with children gives its bare tag, which leaves the nested
// content unchecked.
QStringList childTags(const QDomElement& e)
{
    QStringList out;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        out << c.tagName() + (c.firstChildElement().isNull() ? "=" + c.text() : QString());
    return out;
}

// Only the tag varies, so a wrong result in a reader test points at which required field was
// reported first.
QString userError(const char* tag)
{
    return QStringLiteral("Error in class 'CDispUserSettings': tag '%1' does not satisfy 'minOccurs = 1' condition").arg(tag);
}

// The order matters: the tests compare the warnings as an ordered list, so these names must stand
// in the order in which the reader reports them.
const char* const kOptional[] = {"UseCommonSettings", "EnableHttpAuth", "EnableHttpsAuth", "HttpsProxyUser",
                                 "HttpProxyUser", "HttpsProxyPassword", "HttpProxyPassword", "Save"};

// Builds one warning for each optional tag, which is what a read gives when the required fields
// are there and none of the optional ones are.
QStringList optionalAbsent()
{
    QStringList out;
    for (const char* tag : kOptional)
        out << QStringLiteral("Warning in class 'CDispUserSettings': tag '%1' is absent").arg(tag);
    return out;
}

// The required fields alone. Tests cut pieces out by exact text, and QString::remove does nothing
// when the text isn't found, so a reworded element here would leave a "missing field" row with
// valid input.
const QString kRequiredUser = QStringLiteral(
    "<Enabled>1</Enabled><HttpSslProxyName>s</HttpSslProxyName><HttpSslProxyPort>443</HttpSslProxyPort>"
    "<HttpProxyName>h</HttpProxyName><HttpProxyPort>80</HttpProxyPort>");

QString userSettings(const QString& children) { return "<UserSettings>" + children + "</UserSettings>"; }

TEST_F(ProxySettingsDocumentTest, UserSettingsWriteTheOptionalPartOnlyWhileSaved)
{
    CDispUserSettings s;
    QDomDocument d;
    // Even with default values the five required fields are written, as 0 or as empty text, so
    // that the result can be read back.
    EXPECT_EQ(childTags(s.getXml(&d, true)),
              (QStringList{"Enabled=0", "HttpSslProxyName=", "HttpSslProxyPort=0", "HttpProxyName=", "HttpProxyPort=0"}));
    // The fallback "absent" tells an attribute that is there but empty from one that was not
    // written at all.
    EXPECT_EQ(s.getXml(&d, true).attribute("dyn_lists", "absent"), "");

    // The password is set before Save, and it appears in the output once Save is true; the other
    // optional fields then come out with their defaults.
    s.setHttpProxyPassword("ZW5j");
    s.setSave(true);
    EXPECT_EQ(childTags(s.getXml(&d, true)),
              (QStringList{"Enabled=0", "HttpSslProxyName=", "HttpSslProxyPort=0", "HttpProxyName=", "HttpProxyPort=0",
                           "UseCommonSettings=0", "EnableHttpAuth=0", "EnableHttpsAuth=0", "HttpsProxyUser=",
                           "HttpProxyUser=", "HttpsProxyPassword=", "HttpProxyPassword=ZW5j", "Save=1"}));
    // Turning Save off takes the output from thirteen elements back to the required five.
    s.setSave(false);
    EXPECT_EQ(childTags(s.getXml(&d, true)).size(), 5);
    EXPECT_EQ(s.getHttpProxyPassword(), "ZW5j") << "held, only not written";

    // What was written without the optional part must still load. The eight missing tags give
    // warnings, not an error.
    CDispUserSettings back;
    ASSERT_EQ(back.fromString(s.toString(false, true)), ZLV_S_OK);
    EXPECT_EQ(back.GetWarnings(), optionalAbsent());
}

TEST_F(ProxySettingsDocumentTest, UserSettingsReaderMessages)
{
    struct Row { const char* name; QString children; QString error; };
    // Where two fields are missing, only the first in reading order is reported: without the HTTPS
    // port and the HTTP host, the error names HttpSslProxyPort.
    const Row rows[] = {
        {"no Enabled", QString(kRequiredUser).remove("<Enabled>1</Enabled>"), userError("Enabled")},
        {"no HTTPS host", QString(kRequiredUser).remove("<HttpSslProxyName>s</HttpSslProxyName>"), userError("HttpSslProxyName")},
        {"no HTTPS port nor HTTP host",
         QString(kRequiredUser).remove("<HttpSslProxyPort>443</HttpSslProxyPort>").remove("<HttpProxyName>h</HttpProxyName>"),
         userError("HttpSslProxyPort")},
        {"no HTTP host", QString(kRequiredUser).remove("<HttpProxyName>h</HttpProxyName>"), userError("HttpProxyName")},
        {"no HTTP port", QString(kRequiredUser).remove("<HttpProxyPort>80</HttpProxyPort>"), userError("HttpProxyPort")},
    };
    for (const Row& row : rows) {
        CDispUserSettings s;
        EXPECT_EQ(s.fromString(userSettings(row.children)), ZLV_E_XML_LOAD) << row.name;
        EXPECT_EQ(s.GetErrorMessage(), row.error) << row.name;
        // These inputs lack the optional tags as well, so an empty list shows that a missing
        // required field ends the read before any of those warnings are made.
        EXPECT_TRUE(s.GetWarnings().isEmpty()) << row.name;
    }
    CDispUserSettings s;
    EXPECT_EQ(s.fromString("<ProxyUser/>"), ZLV_E_XML_LOAD);
    EXPECT_EQ(s.GetErrorMessage(), "Error in class 'CDispUserSettings': wrong root element with tag name 'ProxyUser'");
}

TEST_F(ProxySettingsDocumentTest, UserSettingsValueForms)
{
    struct Row { QString port; quint32 expectedPort; QString enabled; bool expectedEnabled; };
    // A flag is true for a non-zero number, so "2" and "-1" count as true while "true" and empty
    // text do not. A port that doesn't fit 32 unsigned bits becomes 0 without failing the read:
    // 4294967295 is kept, but 4294967296 and -1 both give 0.
    const Row rows[] = {
        {"81", 81, "2", true}, {"-1", 0, "true", false}, {"abc", 0, "", false},
        {"4294967296", 0, "0", false}, {"4294967295", 4294967295u, "-1", true},
    };
    for (const Row& row : rows) {
        CDispUserSettings s;
        // The pattern ">80<" matches only the HTTP port, as the other port is 443. The extra
        // HttpProxyName comes after the "h" of the base fragment, and the last value wins.
        ASSERT_EQ(s.fromString(userSettings(QString(kRequiredUser)
                                                .replace(">80<", ">" + row.port + "<")
                                                .replace("<Enabled>1<", "<Enabled>" + row.enabled + "<") +
                                            "<HttpProxyName>second</HttpProxyName>")),
                  ZLV_S_OK);
        EXPECT_EQ(s.getHttpProxyPort(), row.expectedPort) << qPrintable(row.port);
        EXPECT_EQ(s.isEnabled(), row.expectedEnabled) << qPrintable(row.enabled);
        EXPECT_EQ(s.getHttpProxyName(), "second");
    }
}

TEST_F(ProxySettingsDocumentTest, UserSettingsOverlayKeepsWhatTheElementLacks)
{
    CDispUserSettings s;
    // Set on the object but missing from the XML, so its fate shows the difference between the two
    // kinds of read.
    s.setHttpProxyUser("kept");
    ASSERT_EQ(s.fromString(userSettings(kRequiredUser), true), ZLV_S_OK);
    EXPECT_EQ(s.getHttpProxyUser(), "kept");
    // Without the overlay flag, the same text resets fields that it doesn't mention.
    ASSERT_EQ(s.fromString(userSettings(kRequiredUser), false), ZLV_S_OK);
    EXPECT_TRUE(s.getHttpProxyUser().isEmpty());
    EXPECT_EQ(s.fromString(userSettings(QString(kRequiredUser).remove("<Enabled>1</Enabled>")), true), ZLV_E_XML_LOAD);
    EXPECT_EQ(s.GetErrorMessage(), userError("Enabled")) << "required fields are checked in an overlay too";
    // The true value came from the earlier successful reads; the failed overlay leaves it in
    // place.
    EXPECT_TRUE(s.isEnabled());
}

TEST_F(ProxySettingsDocumentTest, UserSettingsPathsDiffAndMerge)
{
    CDispUserSettings s;
    bool changed = false;
    // The flag reports a real change of value: 0 to 81 sets it, and writing 81 again clears it
    // although the call still succeeds.
    EXPECT_TRUE(s.setPropertyValue("HttpProxyPort", QString("81"), &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(s.setPropertyValue("HttpProxyPort", QString("81"), &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(s.getPropertyValue("HttpProxyPort"), QVariant(81u));
    // A field carries a stamp of its own, reached by a path suffix. Unset, it reads as a valid
    // empty string, unlike an unknown path, which gives an invalid QVariant.
    EXPECT_EQ(s.getPropertyValue("Save.patch_stamp"), QVariant(QString("")));
    EXPECT_TRUE(s.setPropertyValue("Save.patch_stamp", QString("s"), nullptr));
    EXPECT_EQ(s.getPropertyValue("Save.patch_stamp"), QVariant(QString("s")));
    ASSERT_EQ(s.fromString(userSettings(kRequiredUser)), ZLV_S_OK);
    EXPECT_EQ(s.getPropertyValue("Save.patch_stamp"), QVariant(QString(""))) << "a read drops the stamps";
    // A name that can't be set is refused through the return value.
    EXPECT_FALSE(s.setPropertyValue("itemId", 1, nullptr));
    // Path names are case-sensitive, so a lower-case first letter finds nothing.
    EXPECT_FALSE(s.getPropertyValue("httpProxyPort").isValid());

    CDispUserSettings other(s);
    QStringList paths;
    s.diffFields(&other, &paths);
    EXPECT_TRUE(paths.isEmpty());
    // The passwords are set in the opposite order to the expected list, which proves that diff
    // paths follow field order and not the order of the changes.
    other.setHttpProxyPassword("a");
    other.setHttpsProxyPassword("b");
    s.diffFields(&other, &paths);
    EXPECT_EQ(paths, (QStringList{"HttpsProxyPassword", "HttpProxyPassword"}));

    // A three-way merge with the untouched base as common ancestor. Fields changed on one side
    // only are combined, but HttpProxyPort went from 0 to 2 on one side and to 3 on the other,
    // which is a conflict.
    CDispUserSettings base, mine, theirs;
    mine.setEnabled(true);
    mine.setHttpSslProxyName("m");
    theirs.setHttpSslProxyPort(1);
    theirs.setHttpProxyName("t");
    mine.setHttpProxyPort(2);
    theirs.setHttpProxyPort(3);
    theirs.setHttpProxyUser("later");
    EXPECT_FALSE(mine.mergeFields(&theirs, &base, false));
    // After a conflict the message holds the path of the field, starting with the root name.
    EXPECT_EQ(mine.GetErrorMessage(), "UserSettings.HttpProxyPort");
    // The merge works in place and is not rolled back. The HTTPS port and HTTP host, which come
    // before the conflict, have already been taken over, while HttpProxyUser, which comes after
    // it, has not.
    EXPECT_EQ(mine.getHttpSslProxyPort(), 1u);
    EXPECT_EQ(mine.getHttpProxyName(), "t");
    EXPECT_TRUE(mine.getHttpProxyUser().isEmpty());

    CDispUserSettings untouched;
    ASSERT_TRUE(untouched.mergeFields(&theirs, &base, false));
    // After a successful merge the message is the bare root name, so callers must judge by the
    // return value and not by an empty message.
    EXPECT_EQ(untouched.GetErrorMessage(), "UserSettings");
    QStringList left;
    untouched.diffFields(&theirs, &left);
    EXPECT_TRUE(left.isEmpty());
}

// The root name is a parameter so that tests can give a wrong or a renamed root.
QString systemSettings(const QString& children, const QString& name = "SystemSettings")
{
    return "<" + name + ">" + children + "</" + name + ">";
}

// The system's own required fields, without the nested UserSettings, whose absence gives just a
// warning.
const QString kSystemFields = QStringLiteral(
    "<Enabled>1</Enabled><UseAutoSettings>1</UseAutoSettings><UseAutoPacScript>1</UseAutoPacScript>"
    "<AutoPacScript>http://wpad.invalid/p.pac</AutoPacScript>");

TEST_F(ProxySettingsDocumentTest, SystemSettingsReaderMessages)
{
    const QString sysError = "Error in class 'CDispInternetExplorerSettings': tag '%1' does not satisfy 'minOccurs = 1' condition";
    const QString absent = "Warning in class 'CDispInternetExplorerSettings': tag 'UserSettings' is absent";
    struct Row { const char* name; QString xml; ZLV_RESULT result; QString error; QStringList warnings; };
    // The nested UserSettings is handled before the object's own fields. That is why a missing
    // Enabled still comes with the warning about the absent child, and the second row carries the
    // child's eight warnings. If the child fails, its error becomes the error of the whole read
    // and the warning list is empty.
    const Row rows[] = {
        {"no Enabled, no UserSettings", systemSettings(QString(kSystemFields).remove("<Enabled>1</Enabled>")),
         ZLV_E_XML_LOAD, sysError.arg("Enabled"), {absent}},
        {"no auto settings, no script",
         systemSettings(QString(kSystemFields).remove("<UseAutoSettings>1</UseAutoSettings>")
                            .remove("<AutoPacScript>http://wpad.invalid/p.pac</AutoPacScript>") + userSettings(kRequiredUser)),
         ZLV_E_XML_LOAD, sysError.arg("UseAutoSettings"), optionalAbsent()},
        {"user settings fail", systemSettings(kSystemFields + userSettings("")), ZLV_E_XML_LOAD, userError("Enabled"), {}},
        {"other name", systemSettings(kSystemFields, "Sys"), ZLV_E_XML_LOAD,
         "Error in class 'CDispInternetExplorerSettings': wrong root element with tag name 'Sys'", {}},
    };
    for (const Row& row : rows) {
        CDispInternetExplorerSettings s;
        EXPECT_EQ(s.fromString(row.xml), row.result) << row.name;
        EXPECT_EQ(s.GetErrorMessage(), row.error) << row.name;
        EXPECT_EQ(s.GetWarnings(), row.warnings) << row.name;
    }

    CDispInternetExplorerSettings named;
    // The expected root name can be given by the caller; it is remembered, and writing uses it
    // again.
    ASSERT_EQ(named.fromStringAs(systemSettings(kSystemFields + userSettings(kRequiredUser), "Sys"), "Sys"), ZLV_S_OK);
    QDomDocument d;
    EXPECT_EQ(named.getXml(&d, true).tagName(), "Sys");
    EXPECT_EQ(named.getPropertyValue("UserSettings.HttpProxyPort"), QVariant(80u));
    // The item path leaves out the name of the root, so renaming the root doesn't change the paths
    // of the children.
    EXPECT_EQ(named.getUserSettings()->getFullItemPath(), "UserSettings");
}

TEST_F(ProxySettingsDocumentTest, SecondUserSettingsIsKeptInPlace)
{
    CDispInternetExplorerSettings s;
    // The second UserSettings lacks four required fields and would fail if it were read as
    // settings. The read succeeds because only the first one is used.
    ASSERT_EQ(s.fromString(systemSettings(kSystemFields + userSettings(kRequiredUser) +
                                          userSettings("<Enabled>0</Enabled>"))),
              ZLV_S_OK);
    EXPECT_TRUE(s.getUserSettings()->isEnabled());
    QDomDocument d;
    const QDomElement e = s.getXml(&d, true);
    // The surplus element is carried along and written back after the known children with its
    // content unchanged, so saving does not lose it.
    const QDomElement second = e.lastChildElement();
    EXPECT_EQ(second.tagName(), "UserSettings");
    EXPECT_EQ(childTags(second), QStringList{"Enabled=0"});
}

const QString kProxyFields = QStringLiteral("<UseProxy>1</UseProxy><UseAutoPacScript>0</UseAutoPacScript>"
                                            "<AutoPacScript>s</AutoPacScript>");

// The attributes are joined directly to the tag name, so a non-empty value must begin with a
// space.
QString proxySettings(const QString& children, const QString& attributes = QString())
{
    return "<ProxySettings" + attributes + ">" + children + "</ProxySettings>";
}

TEST_F(ProxySettingsDocumentTest, ProxySettingsReaderMessages)
{
    const QString proxyError = "Error in class 'CDispProxySettings': tag '%1' does not satisfy 'minOccurs = 1' condition";
    const QStringList bothAbsent = {"Warning in class 'CDispProxySettings': tag 'SystemSettings' is absent",
                                    "Warning in class 'CDispProxySettings': tag 'UserSettings' is absent"};
    struct Row { const char* name; QString xml; ZLV_RESULT result; QString error; QStringList warnings; };
    // Both children may be missing at the cost of a warning each. UseProxy may also come as an
    // attribute, but with no child elements at all the attribute doesn't count and the field is
    // reported missing. In the last row the failed SystemSettings ends the read: neither its own
    // warnings nor the one for the missing UserSettings reach the caller.
    const Row rows[] = {
        {"fields only", proxySettings(kProxyFields), ZLV_S_OK, QString(), bothAbsent},
        {"no UseAutoPacScript nor script",
         proxySettings("<UseProxy>1</UseProxy>"), ZLV_E_XML_LOAD, proxyError.arg("UseAutoPacScript"), bothAbsent},
        {"no UseProxy", proxySettings(QString(kProxyFields).remove("<UseProxy>1</UseProxy>")), ZLV_E_XML_LOAD,
         proxyError.arg("UseProxy"), bothAbsent},
        {"UseProxy as an attribute", proxySettings(QString(kProxyFields).remove("<UseProxy>1</UseProxy>"), " UseProxy=\"1\""),
         ZLV_S_OK, QString(), bothAbsent},
        {"attribute without children", proxySettings("", " UseProxy=\"1\""), ZLV_E_XML_LOAD, proxyError.arg("UseProxy"),
         bothAbsent},
        {"system settings fail", proxySettings(kProxyFields + systemSettings("")), ZLV_E_XML_LOAD,
         "Error in class 'CDispInternetExplorerSettings': tag 'Enabled' does not satisfy 'minOccurs = 1' condition", {}},
    };
    for (const Row& row : rows) {
        CDispProxySettings s;
        EXPECT_EQ(s.fromString(row.xml), row.result) << row.name;
        EXPECT_EQ(s.GetErrorMessage(), row.error) << row.name;
        EXPECT_EQ(s.GetWarnings(), row.warnings) << row.name;
    }

    CDispProxySettings s;
    // One object is read again and again, so each pass must replace the flag left by the one
    // before. Again only a number makes it true.
    for (const auto& text : {QStringLiteral("2"), QStringLiteral("true"), QString()}) {
        ASSERT_EQ(s.fromString(proxySettings(QString(kProxyFields).replace("<UseProxy>1<", "<UseProxy>" + text + "<"))), ZLV_S_OK);
        EXPECT_EQ(s.isUseProxy(), text == "2") << qPrintable(text);
    }
    ASSERT_NE(s.getSystemSettings(), nullptr) << "absent children keep their defaults";
    EXPECT_FALSE(s.getSystemSettings()->isEnabled());

    s.setUseAutoPacScript(true);
    // The object already holds UseAutoPacScript, yet the overlay fails because the text doesn't
    // supply it. The held value and the script "s" from the last read survive.
    EXPECT_EQ(s.fromString(proxySettings("<UseProxy>0</UseProxy>"), true), ZLV_E_XML_LOAD);
    EXPECT_EQ(s.GetErrorMessage(), proxyError.arg("UseAutoPacScript"));
    EXPECT_TRUE(s.isUseAutoPacScript());
    EXPECT_EQ(s.getAutoPacScript(), "s");
}

TEST_F(ProxySettingsDocumentTest, ProxySettingsPathsCopiesAndChildren)
{
    CDispProxySettings s;
    QDomDocument d;
    // A new object already owns both children. They appear without "=" because each has fields of
    // its own below it.
    EXPECT_EQ(childTags(s.getXml(&d, true)),
              (QStringList{"UseProxy=0", "UseAutoPacScript=0", "AutoPacScript=", "SystemSettings", "UserSettings"}));
    // The identifier can be read as a property, and a new object gives -1.
    EXPECT_EQ(s.getPropertyValue("itemId"), QVariant(-1));
    bool changed = false;
    EXPECT_TRUE(s.setPropertyValue("UseProxy", true, &changed));
    EXPECT_TRUE(changed);
    // A dotted path goes down through each child in turn, here two levels, and changes the same
    // object that the getters return.
    EXPECT_TRUE(s.setPropertyValue("SystemSettings.UserSettings.HttpProxyName", QString("p"), &changed));
    EXPECT_EQ(s.getSystemSettings()->getUserSettings()->getHttpProxyName(), "p");

    CDispProxySettings copy;
    // Assignment must copy the children too; with shared pointers the change to the copy would
    // show up in the source.
    copy = s;
    copy.getSystemSettings()->setAutoPacScript("changed");
    EXPECT_TRUE(s.getSystemSettings()->getAutoPacScript().isEmpty()) << "a deep copy";

    // Handing back the child already held keeps it; the sanitizer sees any freed one used.
    CDispInternetExplorerSettings* held = s.getSystemSettings();
    s.setSystemSettings(held);
    ASSERT_EQ(s.getSystemSettings(), held);
    EXPECT_EQ(s.getPropertyValue("SystemSettings.UserSettings.HttpProxyName"), QVariant(QString("p")));

    // A null pointer is allowed and removes the child. Paths through it then read as invalid and
    // refuse writes, and no element is written for it.
    s.setSystemSettings(nullptr);
    EXPECT_FALSE(s.getPropertyValue("SystemSettings.Enabled").isValid());
    EXPECT_FALSE(s.setPropertyValue("SystemSettings.Enabled", true, nullptr));
    EXPECT_FALSE(s.toString(false, true).contains("SystemSettings"));
}

TEST_F(ProxySettingsDocumentTest, ProxySettingsDiffAndMerge)
{
    CDispProxySettings base, other;
    other.setAutoPacScript("o");
    QStringList paths;
    // One changed field gives one path; the two default children add nothing.
    base.diffFields(&other, &paths);
    EXPECT_EQ(paths, QStringList{"AutoPacScript"});
    EXPECT_EQ(base.getAutoPacScriptFullPath(), "AutoPacScript");

    CDispProxySettings mine;
    ASSERT_TRUE(mine.mergeFields(&other, &base, false));
    EXPECT_EQ(mine.GetErrorMessage(), "ProxySettings");
    EXPECT_EQ(mine.getAutoPacScript(), "o");

    struct Row { const char* name; std::function<void(CDispProxySettings&)> mine, other; QString error; };
    // In each row both sides move the same field away from the default in the base, to different
    // values, so the merge must fail there. The rows go through each place a field can sit, and
    // the message must name every level from the root down.
    const Row rows[] = {
        {"script", [](CDispProxySettings& p) { p.setAutoPacScript("m"); },
         [](CDispProxySettings& p) { p.setAutoPacScript("t"); }, "ProxySettings.AutoPacScript"},
        {"system script", [](CDispProxySettings& p) { p.getSystemSettings()->setAutoPacScript("m"); },
         [](CDispProxySettings& p) { p.getSystemSettings()->setAutoPacScript("t"); },
         "ProxySettings.SystemSettings.AutoPacScript"},
        {"user port", [](CDispProxySettings& p) { p.getUserSettings()->setHttpProxyPort(1); },
         [](CDispProxySettings& p) { p.getUserSettings()->setHttpProxyPort(2); }, "ProxySettings.UserSettings.HttpProxyPort"},
        {"system's user host",
         [](CDispProxySettings& p) { p.getSystemSettings()->getUserSettings()->setHttpProxyName("m"); },
         [](CDispProxySettings& p) { p.getSystemSettings()->getUserSettings()->setHttpProxyName("t"); },
         "ProxySettings.SystemSettings.UserSettings.HttpProxyName"},
    };
    for (const Row& row : rows) {
        // Fresh objects for each row, because a failed merge may leave its left side partly
        // changed.
        CDispProxySettings b, m, o;
        row.mine(m);
        row.other(o);
        EXPECT_FALSE(m.mergeFields(&o, &b, false)) << row.name;
        EXPECT_EQ(m.GetErrorMessage(), row.error) << row.name;
    }
}

TEST_F(ProxySettingsDocumentTest, DocumentsWithFewerChildrenPairOnlyThosePresent)
{
    CDispProxySettings mine, other, base;
    mine.getUserSettings()->setHttpProxyPort(1);
    // Only one side now has user settings, so the port set to 1 on the other side has no
    // counterpart and must not show in the diff.
    other.setUserSettings(nullptr);
    other.getSystemSettings()->setEnabled(true);
    QStringList paths;
    mine.diffFields(&other, &paths);
    // The path is relative to the child that owns the field, with no "SystemSettings." in front,
    // unlike the paths in merge conflicts.
    EXPECT_EQ(paths, QStringList{"Enabled"}) << "the system settings' flag; no user settings to pair";
    paths.clear();
    // The result is the same when the side without user settings makes the comparison.
    other.diffFields(&mine, &paths);
    EXPECT_EQ(paths, QStringList{"Enabled"});

    // A child missing on the other side doesn't count as a deletion: the system flag is taken over
    // and the local port stays 1.
    EXPECT_TRUE(mine.mergeFields(&other, &base, false));
    EXPECT_TRUE(mine.getSystemSettings()->isEnabled());
    EXPECT_EQ(mine.getUserSettings()->getHttpProxyPort(), 1u);
    // A common ancestor without the child is accepted too, and the merge still succeeds.
    base.setSystemSettings(nullptr);
    EXPECT_TRUE(other.mergeFields(&mine, &base, false));
}

TEST_F(ProxySettingsDocumentTest, WhatTheUpdateControllerReads)
{
    CDispProxySettings s;
    // Both places hold user settings, but just the outer one has the common-settings and login
    // fields, so the checks below would fail if the nested one were returned.
    ASSERT_EQ(s.fromString(proxySettings("<UseProxy>1</UseProxy><UseAutoPacScript>1</UseAutoPacScript>"
                                         "<AutoPacScript>http://wpad.invalid/wpad.dat</AutoPacScript>" +
                                         systemSettings(kSystemFields + userSettings(kRequiredUser)) +
                                         userSettings(kRequiredUser + "<UseCommonSettings>1</UseCommonSettings>"
                                                                      "<EnableHttpAuth>1</EnableHttpAuth>"
                                                                      "<HttpProxyUser>u</HttpProxyUser>"
                                                                      "<HttpProxyPassword>ZW5j</HttpProxyPassword>"))),
              ZLV_S_OK);
    CDispProxySettings mine;
    // The values are checked on an assigned copy, so the test also covers copying of the children.
    mine = s;
    EXPECT_TRUE(mine.isUseAutoPacScript());
    EXPECT_EQ(mine.getAutoPacScript(), "http://wpad.invalid/wpad.dat");
    EXPECT_TRUE(mine.getSystemSettings()->isEnabled());
    const CDispUserSettings* user = mine.getUserSettings();
    EXPECT_TRUE(user->isEnabled());
    EXPECT_EQ(user->getHttpProxyName(), "h");
    EXPECT_EQ(user->getHttpProxyPort(), 80u);
    EXPECT_EQ(user->getHttpSslProxyName(), "s");
    EXPECT_EQ(user->getHttpSslProxyPort(), 443u);
    EXPECT_TRUE(user->isUseCommonSettings());
    EXPECT_TRUE(user->isEnableHttpAuth());
    // EnableHttpsAuth is missing from the text and so keeps its default of false.
    EXPECT_FALSE(user->isEnableHttpsAuth());
    EXPECT_EQ(user->getHttpProxyUser(), "u");
    EXPECT_EQ(user->getHttpProxyPassword(), "ZW5j") << "the enciphered text, untouched";
}

} // namespace
