// The user profile with its access preferences and workspace: their XML and reader messages,
// property paths, comparison and merge, and how profile files keep their passwords private.
#include "ZolvaneObjects/CDispUser.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <QRegularExpression>

#include <functional>

#include <sys/stat.h>

namespace {

class UserProfileDocumentTest : public XmlTestBase {};

// Gives one string per child: a leaf as "tag=text", so an empty one ends in "=", and an element
// with children of its own as the bare tag. One comparison thus covers names, order and values.
QStringList childTags(const QDomElement& e)
{
    QStringList out;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        out << c.tagName() + (c.firstChildElement().isNull() ? "=" + c.text() : QString());
    return out;
}

QString minOccurs(const char* cls, const char* tag)
{
    return QStringLiteral("Error in class '%1': tag '%2' does not satisfy 'minOccurs = 1' condition").arg(cls, tag);
}

TEST_F(UserProfileDocumentTest, AccessPreferencesLeaveTheAdministratorFlagOutOfFiles)
{
    CDispUserAccess a;
    QDomDocument d;
    const QDomElement full = a.getXml(&d, false);
    EXPECT_EQ(childTags(full), (QStringList{"UseManagementConsole=0", "ChangeServerSettings=0", "LocalAdministrator=0"}));
    // The fallback "absent" tells a missing attribute from an empty one; the attribute must be
    // there and be empty.
    EXPECT_EQ(full.attribute("dyn_lists", "absent"), "");
    a.setLocalAdministrator(true);
    // The second argument of getXml() asks for the form that goes into files. The administrator
    // flag is set here and still left out.
    EXPECT_EQ(childTags(a.getXml(&d, true)), (QStringList{"UseManagementConsole=0", "ChangeServerSettings=0"}));

    ASSERT_EQ(a.saveToFile(path("access.xml"), true, true), ZLV_S_OK);
    CDispUserAccess back;
    // Set beforehand so that the load has something to undo. The file has no such element, so the
    // flag falls back to false with a warning instead of keeping its old value.
    back.setLocalAdministrator(true);
    ASSERT_EQ(back.loadFromFile(path("access.xml"), true), ZLV_S_OK);
    EXPECT_FALSE(back.isLocalAdministrator());
    EXPECT_EQ(back.GetWarnings(), QStringList{"Warning in class 'CDispUserAccess': tag 'LocalAdministrator' is absent"});

    struct Row { QString children; ZLV_RESULT result; QString error; bool console; };
    // A flag is true for a number other than zero: -1 counts, while "on" and an empty element give
    // false. In the second row the load fails on the next tag, but the console flag read before it
    // is already set.
    const Row rows[] = {
        {"", ZLV_E_XML_LOAD, minOccurs("CDispUserAccess", "UseManagementConsole"), false},
        {"<UseManagementConsole>1</UseManagementConsole>", ZLV_E_XML_LOAD,
         minOccurs("CDispUserAccess", "ChangeServerSettings"), true},
        {"<UseManagementConsole>-1</UseManagementConsole><ChangeServerSettings/>", ZLV_S_OK, QString(), true},
        {"<UseManagementConsole>on</UseManagementConsole><ChangeServerSettings/>", ZLV_S_OK, QString(), false},
        {"<UseManagementConsole/><ChangeServerSettings/>", ZLV_S_OK, QString(), false},
    };
    for (const Row& row : rows) {
        CDispUserAccess r;
        EXPECT_EQ(r.fromString("<AccessPreferences>" + row.children + "</AccessPreferences>"), row.result)
            << qPrintable(row.children);
        EXPECT_EQ(r.GetErrorMessage(), row.error) << qPrintable(row.children);
        // The children never include LocalAdministrator, so a successful read has at least that
        // warning. A failed one must have none.
        EXPECT_EQ(r.GetWarnings().isEmpty(), row.result != ZLV_S_OK) << "no warning beside an error";
        EXPECT_EQ(r.isUseManagementConsole(), row.console) << qPrintable(row.children);
    }
}

TEST_F(UserProfileDocumentTest, AccessPreferencesPathsDiffAndMerge)
{
    CDispUserAccess a;
    bool changed = false;
    EXPECT_TRUE(a.setPropertyValue("LocalAdministrator", true, &changed));
    EXPECT_TRUE(changed);
    // Item numbers are not open to change by path, so the call reports failure.
    EXPECT_FALSE(a.setPropertyValue("itemId", 2, &changed));
    EXPECT_EQ(a.getPropertyValue("LocalAdministrator.patch_stamp"), QVariant(QString("")));

    QStringList paths;
    CDispUserAccess().diffFields(&a, &paths);
    EXPECT_EQ(paths, QStringList{"LocalAdministrator"});

    // A three-way merge against base: mine and other each changed a different flag, so both
    // changes survive in mine. On success GetErrorMessage() holds the root path and not an error,
    // which is why it is compared with a plain element name.
    CDispUserAccess base, mine, other;
    other.setChangeServerSettings(true);
    mine.setUseManagementConsole(true);
    ASSERT_TRUE(mine.mergeFields(&other, &base, false));
    EXPECT_EQ(mine.GetErrorMessage(), "AccessPreferences");
    EXPECT_TRUE(mine.isChangeServerSettings());
    EXPECT_TRUE(mine.isUseManagementConsole());
    // Plain fields are not lists, so adding gives -1 in place of an index and deleting gives
    // false.
    EXPECT_EQ(mine.addListItem("UseManagementConsole"), -1);
    EXPECT_FALSE(mine.deleteListItem("UseManagementConsole"));
}

TEST_F(UserProfileDocumentTest, WorkspaceMessagesPathsAndMerge)
{
    CDispUserWorkspace w;
    QDomDocument d;
    for (const bool forFile : {false, true})
        EXPECT_EQ(childTags(w.getXml(&d, forFile)),
                  (QStringList{"UserVmDirectory=", "UserDefaultVmFolder=", "UserHomeFolder="}));
    EXPECT_TRUE(w.getUserHomeFolder().isNull());
    // Starts out null and may come back from a round trip as merely empty; the writer emits the
    // element in both cases, so the reader finds what it requires.
    ASSERT_EQ(w.fromString(w.toString(false, true)), ZLV_S_OK);
    EXPECT_TRUE(w.getUserHomeFolder().isEmpty());

    const QString all = "<UserVmDirectory>v</UserVmDirectory><UserDefaultVmFolder>d</UserDefaultVmFolder>"
                        "<UserHomeFolder>h</UserHomeFolder>";
    struct Row { QString children; QString error; };
    // When several required tags are missing, the earliest in field order is named: without
    // UserVmDirectory and UserHomeFolder, the message speaks of UserVmDirectory.
    const Row rows[] = {
        {QString(all).remove("<UserVmDirectory>v</UserVmDirectory>").remove("<UserHomeFolder>h</UserHomeFolder>"),
         minOccurs("CDispUserWorkspace", "UserVmDirectory")},
        {QString(all).remove("<UserHomeFolder>h</UserHomeFolder>"), minOccurs("CDispUserWorkspace", "UserHomeFolder")},
        {"", minOccurs("CDispUserWorkspace", "UserVmDirectory")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(w.fromString("<UserWorkspace>" + row.children + "</UserWorkspace>"), ZLV_E_XML_LOAD);
        EXPECT_EQ(w.GetErrorMessage(), row.error);
        EXPECT_TRUE(w.GetWarnings().isEmpty());
    }

    bool changed = false;
    EXPECT_TRUE(w.setPropertyValue("UserHomeFolder", QString("/home/a"), &changed));
    EXPECT_TRUE(changed);
    // The same value again: the call still succeeds, but changed, true from the first call, must
    // be set back to false.
    EXPECT_TRUE(w.setPropertyValue("UserHomeFolder", QString("/home/a"), &changed));
    EXPECT_FALSE(changed);

    CDispUserWorkspace base, mine, other;
    mine.setUserDefaultVmFolder("m");
    other.setUserDefaultVmFolder("o");
    other.setUserVmDirectory("ov");
    other.setUserHomeFolder("oh");
    // UserDefaultVmFolder is empty in base, "m" in mine and "o" in other, which is a conflict. The
    // merge stops there: UserVmDirectory, handled earlier, is already "ov", and UserHomeFolder is
    // not taken over. After a false result mine is therefore partly merged.
    EXPECT_FALSE(mine.mergeFields(&other, &base, false));
    EXPECT_EQ(mine.GetErrorMessage(), "UserWorkspace.UserDefaultVmFolder");
    EXPECT_EQ(mine.getUserVmDirectory(), "ov");
    EXPECT_TRUE(mine.getUserHomeFolder().isEmpty());

    QStringList paths;
    base.diffFields(&mine, &paths);
    EXPECT_EQ(paths, (QStringList{"UserVmDirectory", "UserDefaultVmFolder"}));
}

const QString kNameAndUuid = QStringLiteral("<Name>alice</Name><Uuid>{5c1e3a2b-9d8f-4e7a-b6c5-0a1b2c3d4e5f}</Uuid>");

// The attributes follow the tag name directly, so a non-empty string has to begin with a space.
QString user(const QString& children, const QString& attributes = QString())
{
    return "<ZolvaneUser" + attributes + ">" + children + "</ZolvaneUser>";
}

QString userAbsent(const char* tag)
{
    return QStringLiteral("Warning in class 'CDispUser': tag '%1' is absent").arg(tag);
}

// The order is that in which the reader looks for the children, and tests compare the list as a
// whole. A test whose text contains AccessPreferences drops the first entry with mid(1).
const QStringList kFiveAbsent = {userAbsent("AccessPreferences"), userAbsent("UserWorkspace"), userAbsent("ProxySettings"),
                                 userAbsent("UserCachedData"), userAbsent("ApplianceConfigs")};

TEST_F(UserProfileDocumentTest, DefaultProfile)
{
    CDispUser u;
    QDomDocument d;
    const QDomElement e = u.getXml(&d, true);
    EXPECT_EQ(e.tagName(), "ZolvaneUser");
    EXPECT_EQ(e.attribute("dyn_lists", "absent"), "");
    QStringList tags;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        tags << c.tagName();
    EXPECT_EQ(tags, (QStringList{"Name", "Uuid", "AccessPreferences", "UserWorkspace", "ProxySettings",
                                 "UserCachedData", "ApplianceConfigs"}));
    EXPECT_TRUE(QRegularExpression("^\\{[0-9a-f-]{36}\\}$").match(u.getUuid()).hasMatch()) << qPrintable(u.getUuid());

    CDispUser other;
    EXPECT_NE(other.getUuid(), u.getUuid());
    // A new profile gets a UUID of its own, while copying and reading keep the existing one. Two
    // new profiles thus differ in exactly that field, as the comparison below shows.
    EXPECT_EQ(CDispUser(u).getUuid(), u.getUuid());
    CDispUser read;
    ASSERT_EQ(read.fromString(u.toString(false, false)), ZLV_S_OK);
    EXPECT_EQ(read.getUuid(), u.getUuid());
    QStringList paths;
    u.diffFields(&other, &paths);
    EXPECT_EQ(paths, QStringList{"Uuid"});

    // A file that does not load leaves the profile empty, with default children.
    QFile missing(path("missing.xml"));
    CDispUser fromFile(&missing);
    EXPECT_TRUE(fromFile.getName().isEmpty());
    // Without the file not even the fresh UUID of a default profile remains, so an empty UUID can
    // be told from a usable one. The children exist all the same.
    EXPECT_TRUE(fromFile.getUuid().isEmpty());
    ASSERT_NE(fromFile.getProxySettings(), nullptr);
    ASSERT_NE(fromFile.getUserCachedData(), nullptr);
}

TEST_F(UserProfileDocumentTest, ProfileReaderMessages)
{
    const QString access = "<AccessPreferences><UseManagementConsole>1</UseManagementConsole>"
                           "<ChangeServerSettings>1</ChangeServerSettings></AccessPreferences>";
    struct Row { const char* name; QString xml; ZLV_RESULT result; QString error; QStringList warnings; };
    // Name and Uuid may also come as attributes, but just when the element has a child; with none,
    // the same attributes are ignored and Name is reported missing. An error inside ProxySettings
    // ends the read at once, so the children behind it keep their defaults and no warnings are
    // listed.
    const Row rows[] = {
        {"name and uuid only", user(kNameAndUuid), ZLV_S_OK, QString(), kFiveAbsent},
        {"neither name nor uuid", user(""), ZLV_E_XML_LOAD, minOccurs("CDispUser", "Name"), kFiveAbsent},
        {"no uuid", user("<Name>a</Name>"), ZLV_E_XML_LOAD, minOccurs("CDispUser", "Uuid"), kFiveAbsent},
        {"attributes with a child", user(access, " Name=\"a\" Uuid=\"u\""), ZLV_S_OK, QString(),
         QStringList{"Warning in class 'CDispUserAccess': tag 'LocalAdministrator' is absent"} + kFiveAbsent.mid(1)},
        {"attributes without a child", user("", " Name=\"a\" Uuid=\"u\""), ZLV_E_XML_LOAD, minOccurs("CDispUser", "Name"),
         kFiveAbsent},
        {"failing proxy settings stop the read",
         user(kNameAndUuid + "<ProxySettings/>" + access), ZLV_E_XML_LOAD,
         minOccurs("CDispProxySettings", "UseProxy"), {}},
        {"other root", "<User/>", ZLV_E_XML_LOAD, "Error in class 'CDispUser': wrong root element with tag name 'User'", {}},
    };
    for (const Row& row : rows) {
        CDispUser u;
        // Set to a value other than the default, so the first row can show that reading a text
        // without this child still resets it.
        u.getAccessPreferences()->setChangeServerSettings(true);
        EXPECT_EQ(u.fromString(row.xml), row.result) << row.name;
        EXPECT_EQ(u.GetErrorMessage(), row.error) << row.name;
        EXPECT_EQ(u.GetWarnings(), row.warnings) << row.name;
        if (QString(row.name) == "name and uuid only") {
            EXPECT_FALSE(u.getAccessPreferences()->isChangeServerSettings()) << "a full read resets the children";
        }
        if (QString(row.name) == "failing proxy settings stop the read") {
            EXPECT_FALSE(u.getAccessPreferences()->isUseManagementConsole()) << "children after it are not read";
        }
        if (QString(row.name) == "attributes with a child") {
            EXPECT_EQ(u.getName(), "a");
            EXPECT_TRUE(u.getAccessPreferences()->isUseManagementConsole());
        }
    }

    CDispUser twice;
    // The first AccessPreferences counts: its flags are 1, those of the second are 0, and the
    // result is true. The second and the unknown Gap are kept and written back at their places;
    // mid(2, 4) skips Name and Uuid to look at that stretch.
    ASSERT_EQ(twice.fromString(user(kNameAndUuid + access + "<Gap/>" +
                                    QString(access).replace(">1<", ">0<"))),
              ZLV_S_OK);
    EXPECT_TRUE(twice.getAccessPreferences()->isUseManagementConsole());
    QDomDocument d;
    const QStringList tags = childTags(twice.getXml(&d, false));
    EXPECT_EQ(tags.mid(2, 4), (QStringList{"AccessPreferences", "Gap=", "AccessPreferences", "UserWorkspace"}));

    CDispUser named;
    // Loads the profile under another root tag. The object remembers it and uses it when writing.
    ASSERT_EQ(named.fromStringAs("<Profile>" + kNameAndUuid + "</Profile>", "Profile"), ZLV_S_OK);
    EXPECT_EQ(named.getXml(&d, true).tagName(), "Profile");
}

TEST_F(UserProfileDocumentTest, ProfilePathsAndListItems)
{
    CDispUser u;
    EXPECT_EQ(u.getPropertyValue("itemId"), QVariant(-1));
    EXPECT_FALSE(u.setPropertyValue("itemId", 1, nullptr));
    u.getProxySettings()->setUseProxy(true);
    EXPECT_EQ(u.getPropertyValue("ProxySettings.UseProxy"), QVariant(true));
    EXPECT_EQ(u.getPropertyValue("ProxySettings.SystemSettings.UserSettings.Save"), QVariant(false));

    // Starts as true so that the false below must come from the call. An empty text set over an
    // empty name is no change.
    bool changed = true;
    EXPECT_TRUE(u.setPropertyValue("Name", QString(), &changed));
    EXPECT_FALSE(changed);
    // A number is turned into text for a text field.
    EXPECT_TRUE(u.setPropertyValue("Name", 42, &changed));
    EXPECT_EQ(u.getName(), "42");

    EXPECT_EQ(u.addListItem("AccessPreferences.UseManagementConsole"), -1);
    EXPECT_FALSE(u.deleteListItem("Name"));
    // The result is the index of the new item, 0 in an empty list, and the same index in brackets
    // addresses it in later paths. Path names must match the fields letter for letter, including
    // UserCachedPasword.
    EXPECT_EQ(u.addListItem("ApplianceConfigs.ZolvaneAppliance"), 0);
    EXPECT_EQ(u.addListItem("UserCachedData.UserCachedPasword"), 0);
    EXPECT_TRUE(u.setPropertyValue("ApplianceConfigs.ZolvaneAppliance[0].Login", QString("l"), nullptr));
    EXPECT_EQ(u.getPropertyValue("ApplianceConfigs.ZolvaneAppliance[0].Login"), QVariant(QString("l")));
    EXPECT_TRUE(u.deleteListItem("ApplianceConfigs.ZolvaneAppliance[0]"));
    EXPECT_TRUE(u.getApplianceConfigs()->m_lstZolvaneAppliance.isEmpty());

    // Handing back the child already held keeps it.
    CDispProxySettings* proxy = u.getProxySettings();
    // The setter frees the child it replaces, so it has to notice that old and new are the same
    // object; otherwise proxy would be left dangling.
    u.setProxySettings(proxy);
    ASSERT_EQ(u.getProxySettings(), proxy);
    EXPECT_TRUE(proxy->isUseProxy());

    u.setProxySettings(nullptr);
    // Without the child, paths into it give an invalid value, list calls give -1 and the element
    // is left out of the XML. Callers must expect a null pointer here.
    EXPECT_EQ(u.getProxySettings(), nullptr);
    EXPECT_FALSE(u.getPropertyValue("ProxySettings.UseProxy").isValid());
    EXPECT_FALSE(u.toString(false, true).contains("ProxySettings"));
    EXPECT_EQ(u.addListItem("ProxySettings.UserSettings.X"), -1);

    // A read brings an emptied child back rather than losing its element.
    ASSERT_EQ(u.fromString(user(kNameAndUuid + "<ProxySettings><UseProxy>1</UseProxy><UseAutoPacScript>0"
                                               "</UseAutoPacScript><AutoPacScript/></ProxySettings>")),
              ZLV_S_OK);
    ASSERT_NE(u.getProxySettings(), nullptr);
    EXPECT_TRUE(u.getProxySettings()->isUseProxy());
}

TEST_F(UserProfileDocumentTest, ProfileDiffAndMerge)
{
    CDispUser fresh;
    CDispUser changedFresh(fresh);
    // Neither profile has been read from XML yet, so the difference comes without the name of its
    // parent: "AutoPacScript" here, "ProxySettings.AutoPacScript" after the load below.
    changedFresh.getProxySettings()->setAutoPacScript("x");
    QStringList paths;
    fresh.diffFields(&changedFresh, &paths);
    EXPECT_EQ(paths, QStringList{"AutoPacScript"}) << "paths are set by a read or syncItemIds";

    ASSERT_EQ(fresh.saveToFile(path("user.xml"), true, true), ZLV_S_OK);
    CDispUser loaded;
    ASSERT_EQ(loaded.loadFromFile(path("user.xml"), true), ZLV_S_OK);
    CDispUser copy(loaded);
    copy.getProxySettings()->setAutoPacScript("x");
    paths.clear();
    loaded.diffFields(&copy, &paths);
    EXPECT_EQ(paths, QStringList{"ProxySettings.AutoPacScript"});

    // Each row applies one change to mine and one to other, then expects the result of merging
    // against their common base. The error text is the path of the conflict, or the bare root name
    // when there was none.
    struct Row { const char* name; std::function<void(CDispUser&)> mine, other; bool ok; QString error; };
    const Row rows[] = {
        {"other renamed", [](CDispUser&) {}, [](CDispUser& u) { u.setName("bob"); }, true, "ZolvaneUser"},
        {"three uuids", [](CDispUser& u) { u.setUuid("m"); }, [](CDispUser& u) { u.setUuid("o"); }, false, "ZolvaneUser.Uuid"},
        {"proxy script", [](CDispUser& u) { u.getProxySettings()->setAutoPacScript("m"); },
         [](CDispUser& u) { u.getProxySettings()->setAutoPacScript("o"); }, false, "ZolvaneUser.ProxySettings.AutoPacScript"},
        {"workspace folder", [](CDispUser& u) { u.getUserWorkspace()->setUserHomeFolder("m"); },
         [](CDispUser& u) { u.getUserWorkspace()->setUserHomeFolder("o"); }, false,
         "ZolvaneUser.UserWorkspace.UserHomeFolder"},
        {"appliance login",
         [](CDispUser& u) { u.getApplianceConfigs()->m_lstZolvaneAppliance.first()->setLogin("m"); },
         [](CDispUser& u) { u.getApplianceConfigs()->m_lstZolvaneAppliance.first()->setLogin("o"); }, false,
         "ZolvaneUser.ApplianceConfigs.[id=0]ZolvaneAppliance.Login"},
        {"child missing on the other side", [](CDispUser& u) { u.getUserWorkspace()->setUserHomeFolder("m"); },
         [](CDispUser& u) { u.setUserWorkspace(nullptr); }, true, "ZolvaneUser"},
    };
    for (const Row& row : rows) {
        CDispUser base;
        // One appliance is added so that first() in the login row has an item to return; its
        // number 0 appears in the expected path as [id=0].
        base.addListItem("ApplianceConfigs.ZolvaneAppliance");
        // Both sides are copied from base and so share its UUID. Separately built profiles would
        // have three different UUIDs and conflict there in every row.
        CDispUser mine(base), other(base);
        row.mine(mine);
        row.other(other);
        EXPECT_EQ(mine.mergeFields(&other, &base, false), row.ok) << row.name;
        EXPECT_EQ(mine.GetErrorMessage(), row.error) << row.name;
    }
}

TEST_F(UserProfileDocumentTest, FilesWithPasswordsAreReadableByTheirOwnerOnly)
{
    // Fixes the mask so the result does not depend on the caller's: an ordinary new file gets 0666
    // without 022, that is 0644. A mode of 0600 must then come from the save itself.
    const mode_t previous = umask(022);
    // Returns the permission bits, with the set-id and sticky bits included, or -1 when the file
    // cannot be examined, which matches no expected mode.
    auto mode = [this](const QString& name) {
        struct stat st;
        return ::stat(QFile::encodeName(path(name)).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };

    CDispUser u;
    u.getProxySettings()->getUserSettings()->setSave(true);
    u.getProxySettings()->getUserSettings()->setHttpProxyPassword("ZW2tmOPxKDKpHB==");
    ASSERT_EQ(u.saveToFile(path("new.xml"), true, true), ZLV_S_OK);
    EXPECT_EQ(mode("new.xml"), 0600);

    write("old.xml", "<old/>");
    ASSERT_EQ(::chmod(QFile::encodeName(path("old.xml")).constData(), 0644), 0);
    // The file exists with mode 0644, and writing to an existing file leaves its mode alone, so
    // the save has to change it explicitly.
    ASSERT_EQ(u.saveToFile(path("old.xml"), true, true), ZLV_S_OK);
    EXPECT_EQ(mode("old.xml"), 0600) << "an older file is narrowed before the secrets go in";

    CDispUser safe(u);
    // Switches the copy to the safe way of saving, which must end with the same narrow mode.
    safe.enableSafeSave();
    ASSERT_EQ(safe.saveToFile(path("safe.xml"), true, true), ZLV_S_OK);
    EXPECT_EQ(mode("safe.xml"), 0600);

    // The children that can hold passwords are saved as documents of their own and must be as
    // strict as the whole profile. The file is removed after each round so the next one cannot
    // inherit its mode.
    for (CBaseNode* doc : std::initializer_list<CBaseNode*>{u.getProxySettings(), u.getUserCachedData(),
                                                            u.getApplianceConfigs()}) {
        ASSERT_EQ(doc->saveToFile(path("part.xml"), true, true), ZLV_S_OK);
        EXPECT_EQ(mode("part.xml"), 0600);
        QFile::remove(path("part.xml"));
    }
    ASSERT_EQ(u.getUserWorkspace()->saveToFile(path("plain.xml"), true, true), ZLV_S_OK);
    EXPECT_EQ(mode("plain.xml"), 0644) << "documents without secrets keep the usual mode";

    CDispUser back;
    ASSERT_EQ(back.loadFromFile(path("old.xml"), true), ZLV_S_OK);
    EXPECT_EQ(back.getProxySettings()->getUserSettings()->getHttpProxyPassword(), "ZW2tmOPxKDKpHB==");
    // The mask belongs to the whole process, so it is put back for the tests that follow.
    umask(previous);
}

TEST_F(UserProfileDocumentTest, PasswordsNeverReachTheLog)
{
    // The log level is shared by the whole process; it is kept here and restored once the logging
    // part is over.
    const int level = GetLogLevel();
    SetLogLevel(4);
    const QString secret = QStringLiteral("s3cr3t-proxy-pass");
    CDispUser u;
    CDispUserSettings* settings = u.getProxySettings()->getUserSettings();
    settings->setSave(true);
    settings->setHttpProxyPassword(secret + QChar(0)); // a NUL in the text is reported and patched
    u.getApplianceConfigs()->addListItem("ZolvaneAppliance");
    u.getApplianceConfigs()->m_lstZolvaneAppliance.first()->setPassword(secret);
    ASSERT_EQ(u.saveToFile(path("user.xml"), true, true), ZLV_S_OK);

    QByteArray text = read("user.xml");
    // Breaks the markup of a file that contains the secret, so the parser fails. A message that
    // quoted the text around the fault could carry the password into the log.
    text.replace("<Name>", "<Name broken");
    write("bad.xml", text);
    CDispUser bad;
    EXPECT_EQ(bad.loadFromFile(path("bad.xml"), true), ZLV_E_XML_LOAD);
    bad.logReadErrors();
    // The second kind of failure: the XML is well formed again but lacks Name, so the reader
    // rejects it with its minOccurs message.
    write("bad.xml", QString::fromUtf8(read("user.xml")).remove(QRegularExpression("<Name>.*</Name>")).toUtf8());
    EXPECT_EQ(bad.loadFromFile(path("bad.xml"), true), ZLV_E_XML_LOAD);
    bad.logReadErrors();
    SetLogLevel(level);

    const QByteArray log = logText();
    // The two positive checks come first because an empty log would satisfy the last one without
    // showing anything.
    EXPECT_TRUE(log.contains("null symbols")) << "the save did log";
    EXPECT_TRUE(log.contains("minOccurs")) << "the failed read did log";
    EXPECT_FALSE(log.contains(secret.toUtf8())) << log.constData();
}

} // namespace
