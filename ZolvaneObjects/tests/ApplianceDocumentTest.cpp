// Appliances and the appliance list: their XML, reader messages, change signals, property paths,
// comparison and three-way merge.
#include "ZolvaneObjects/CDispApplianceConfigs.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <memory>

namespace {

// The twenty field names in the order the reader checks them. The reader test builds its expected
// warnings by walking this array and compares them as a list, so the order counts as much as the
// names.
const char* const kFields[] = {
    "ApplianceId", "ApplianceName", "AppliancePresentation", "ApplianceEULA", "ApplianceDescription",
    "ApplianceVersion", "PackageURL", "PackedSize", "UnpackedSize", "PackageCRC", "PackageMd5", "Login",
    "Password", "SupportedVersions", "DownloadPath", "DownloadStatus", "DownloadedSize", "ApplianceOsVer",
    "Type", "TrialPeriod"};

QString warning(const char* tag)
{
    return QStringLiteral("Warning in class 'CAppliance': tag '%1' is absent").arg(tag);
}

QString error(const char* tag)
{
    return QStringLiteral("Error in class 'CAppliance': tag '%1' does not satisfy 'minOccurs = 1' condition").arg(tag);
}

// The seven fields a read cannot do without. Tests derive their variants by replacing or removing
// exact pieces of this text, such as ">web<", ">1.0<" or "<PackedSize>10<"; when a value changes
// here, those pieces must change too, because a replace that finds nothing leaves the text as it
// was without complaint.
const QString kRequired = QStringLiteral(
    "<ApplianceId>{0b6f8a52-6a57-4c3e-9d3b-2f0e8c1d5a11}</ApplianceId><ApplianceName>web</ApplianceName>"
    "<ApplianceDescription>d</ApplianceDescription><ApplianceVersion>1.0</ApplianceVersion>"
    "<PackageURL>http://h.invalid/p.tgz</PackageURL><PackedSize>10</PackedSize><UnpackedSize>20</UnpackedSize>");

// The attributes string brings its own leading space, as in " ApplianceVersion=\"9.9\"", since it
// is placed directly after the tag name.
QString appliance(const QString& children, const QString& attributes = QString())
{
    return "<ZolvaneAppliance" + attributes + ">" + children + "</ZolvaneAppliance>";
}

// Which change signals fired, in order, with their values; every one must carry an empty id.
class SignalLog : public QObject {
    Q_OBJECT
public:
    // Finds the signals through the meta-object, so a signal added to CAppliance is watched
    // without a change here. Starting at methodOffset() leaves out the signals of the base
    // classes.
    explicit SignalLog(CAppliance* source)
    {
        const QMetaObject* meta = source->metaObject();
        const QMetaMethod hit = metaObject()->method(metaObject()->indexOfSlot("hit()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod m = meta->method(i);
            // moc lists a signal with a default argument a second time without that argument.
            // Keeping only the two-parameter form logs each change once.
            if (m.methodType() != QMetaMethod::Signal || m.parameterCount() != 2)
                continue;
            connect(source, m, this, hit);
            // The "2" is the prefix that the SIGNAL() macro puts before a signature; QSignalSpy
            // expects it when the signal is given as a string.
            m_spies.append(new QSignalSpy(source, ("2" + m.methodSignature()).constData()));
        }
    }
    ~SignalLog() override { qDeleteAll(m_spies); }
    QStringList names;
    // Values come grouped by signal in declaration order, while names holds the order of emission.
    // If Type fires before Login, names starts with Type but values() starts with Login's value.
    // Clearing names does not clear the spies.
    QList<QVariant> values() const
    {
        QList<QVariant> out;
        for (const QSignalSpy* spy : m_spies)
            for (const QList<QVariant>& args : *spy) {
                EXPECT_EQ(args.at(1), QVariant(QString()));
                out.append(args.at(0));
            }
        return out;
    }

public slots:
    void hit()
    {
        // sender() and senderSignalIndex() are valid only while a slot runs because of a signal,
        // so the name is taken here and not later. "signalLoginChanged" is logged as "Login".
        names << QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name())
                     .remove(QRegularExpression("^signal|Changed$"));
    }

private:
    QList<QSignalSpy*> m_spies;
};

class ApplianceDocumentTest : public XmlTestBase {};

// QVariant compares unregistered-comparator types by their bytes; lists are compared as lists.
bool same(const QVariant& a, const QVariant& b)
{
    // One list is enough to take this branch, and then the types must match as well: a QStringList
    // does not equal a QList<QString> with the same items.
    const int list = qMetaTypeId<QList<QString>>();
    if (a.userType() == list || b.userType() == list)
        return a.userType() == b.userType() && a.value<QList<QString>>() == b.value<QList<QString>>();
    return a == b;
}

TEST_F(ApplianceDocumentTest, DefaultObjectWritesTheDefaults)
{
    CAppliance a;
    QDomDocument d;
    const QDomElement e = a.getXml(&d, false);
    EXPECT_EQ(e.tagName(), "ZolvaneAppliance");
    EXPECT_EQ(e.attribute("dyn_lists"), "AppliancePresentation ApplianceEULA ApplianceDescription SupportedVersions");
    QStringList tags;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        tags << c.tagName() + "=" + c.text();
    // Twenty fields less the four lists named in dyn_lists, which are empty in a new object.
    EXPECT_EQ(tags.size(), 16) << "no element for the four empty lists";
    // 36 characters between the braces: 32 hexadecimal digits and four hyphens. The value itself
    // differs from object to object, so only its form is checked, and the list comparison below
    // starts after it.
    EXPECT_TRUE(QRegularExpression("^ApplianceId=\\{[0-9a-f-]{36}\\}$").match(tags.value(0)).hasMatch()) << qPrintable(tags.value(0));
    EXPECT_EQ(tags.mid(1), (QStringList{"ApplianceName=", "ApplianceVersion=", "PackageURL=", "PackedSize=0",
                                        "UnpackedSize=0", "PackageCRC=0", "PackageMd5=", "Login=", "Password=",
                                        "DownloadPath=", "DownloadStatus=1", "DownloadedSize=0", "ApplianceOsVer=0",
                                        "Type=", "TrialPeriod=0"}));
    EXPECT_NE(CAppliance().getApplianceId(), a.getApplianceId());

    // The constructor from a file applies no defaults of its own: a file that does not load
    // leaves the zero values.
    QFile missing(path("missing.xml"));
    CAppliance fromFile(&missing);
    // 0 and not 1, the value a default object writes for DownloadStatus above, which tells the
    // zero state from the defaults.
    EXPECT_EQ(int(fromFile.getDownloadStatus()), 0);
    EXPECT_TRUE(fromFile.getApplianceId().isEmpty());
    EXPECT_TRUE(fromFile.GetErrorMessage().startsWith("Error: cannot open XML file"));
}

TEST_F(ApplianceDocumentTest, ReaderMessagesComeInFieldOrder)
{
    struct Row { const char* name; QString xml; ZLV_RESULT result; QString error; QStringList warnings; };
    QStringList thirteen;
    for (const char* tag : kFields) {
        // Must name the same fields as kRequired. What remains of the twenty is the thirteen
        // optional ones, each of which gives a warning when it is absent.
        if (!QStringLiteral("ApplianceId ApplianceName ApplianceDescription ApplianceVersion PackageURL PackedSize "
                            "UnpackedSize").split(' ').contains(tag))
            thirteen << warning(tag);
    }
    // Warnings gather in field order until the first missing required field ends the read. Without
    // ApplianceDescription, the fifth field, only the third and fourth are reported; without
    // ApplianceId, the first, nothing is. UnpackedSize comes ninth, but the fields between it and
    // the fifth are all required and present, so its row has the same two warnings.
    const Row rows[] = {
        {"only the required fields", appliance(kRequired), ZLV_S_OK, QString(), thirteen},
        {"no description, later required fields present",
         appliance(QString(kRequired).remove("<ApplianceDescription>d</ApplianceDescription>")), ZLV_E_XML_LOAD,
         error("ApplianceDescription"), {warning("AppliancePresentation"), warning("ApplianceEULA")}},
        {"no id", appliance(QString(kRequired).remove(QRegularExpression("<ApplianceId>.*</ApplianceId>"))),
         ZLV_E_XML_LOAD, error("ApplianceId"), {}},
        {"no unpacked size", appliance(QString(kRequired).remove("<UnpackedSize>20</UnpackedSize>")),
         ZLV_E_XML_LOAD, error("UnpackedSize"), {warning("AppliancePresentation"), warning("ApplianceEULA")}},
        {"wrong root", "<Appliance>" + kRequired + "</Appliance>", ZLV_E_XML_LOAD,
         "Error in class 'CAppliance': wrong root element with tag name 'Appliance'", {}},
        {"attributes of an element without children are not read",
         "<ZolvaneAppliance ApplianceId=\"i\" ApplianceName=\"n\"/>", ZLV_E_XML_LOAD, error("ApplianceId"), {}},
    };
    for (const Row& row : rows) {
        CAppliance a;
        // Gives the wrong-root row something to lose: an ordinary read puts the defaults in first,
        // so the name survives only if the root is checked before that.
        a.setApplianceName("before");
        EXPECT_EQ(a.fromString(row.xml), row.result) << row.name;
        EXPECT_EQ(a.GetErrorMessage(), row.error) << row.name;
        EXPECT_EQ(a.GetWarnings(), row.warnings) << row.name;
        if (QString(row.name) == "wrong root") {
            EXPECT_EQ(a.getApplianceName(), "before") << "a wrong root changes no field";
        }
    }

    // Read under the caller's element name, and written under it again.
    CAppliance a;
    ASSERT_EQ(a.fromStringAs("<Appliance>" + kRequired + "</Appliance>", "Appliance"), ZLV_S_OK);
    QDomDocument d;
    EXPECT_EQ(a.getXml(&d, false).tagName(), "Appliance");
}

TEST_F(ApplianceDocumentTest, TextFormsOfValues)
{
    CAppliance a;
    // The replace runs over the finished document and spoils PackedSize, so one read covers an
    // oversized enumeration value, the largest 32-bit number, a repeated field, a negative number
    // for an unsigned field and letters for a number. None of them makes the read fail.
    ASSERT_EQ(a.fromString(appliance(kRequired + "<DownloadStatus>4294967295</DownloadStatus>"
                                                 "<PackageCRC>4294967295</PackageCRC><ApplianceName>second</ApplianceName>"
                                                 "<TrialPeriod>-1</TrialPeriod>")
                               .replace("<PackedSize>10<", "<PackedSize>letters<")),
              ZLV_S_OK);
    // 4294967295 is 2^32 - 1, whose 32 bits are those of -1 in a signed value. The writer below
    // gives it back as -1, while the unsigned PackageCRC keeps its digits.
    EXPECT_EQ(int(a.getDownloadStatus()), -1);
    EXPECT_EQ(a.getPackedSize(), 0u);
    EXPECT_EQ(a.getApplianceName(), "second") << "a repeated field keeps the last";
    // "-1" does not fit an unsigned field and ends as 0, as the letters in PackedSize do; it does
    // not wrap around to 4294967295.
    EXPECT_EQ(a.getTrialPeriod(), 0u);
    const QString text = a.toString(false, true);
    EXPECT_TRUE(text.contains("<DownloadStatus>-1</DownloadStatus>")) << qPrintable(text);
    EXPECT_TRUE(text.contains("<PackageCRC>4294967295</PackageCRC>"));

    // Any stored code survives the enumeration (the sanitizer watches the loads).
    for (const qint64 code : {qint64(0), qint64(7), qint64(-5), qint64(0x7fffffff), qint64(0x180000002LL)}) {
        CAppliance b;
        ASSERT_TRUE(b.setPropertyValue("DownloadStatus", code, nullptr));
        // A property shows the code as an unsigned 32-bit number in a qlonglong, the getter as a
        // signed one. For -5 that is 4294967291 and -5. 0x180000002 loses its upper half and
        // leaves 0x80000002, which is 2147483650 as a property and -2147483646 from the getter.
        EXPECT_EQ(b.getPropertyValue("DownloadStatus"), QVariant(qlonglong(quint32(code)))) << code;
        EXPECT_EQ(int(b.getDownloadStatus()), qint32(quint32(code))) << code;
    }
}

// Both documents lack an ApplianceVersion element, and that field is required, so ZLV_S_OK already
// shows that the attribute was counted as the field.
TEST_F(ApplianceDocumentTest, AttributesStandInForFieldsWhileChildrenAreVisited)
{
    CAppliance a;
    // Root attribute: taken while the first child is visited, so that child is not kept either.
    ASSERT_EQ(a.fromString(appliance("<Unknown/>" + QString(kRequired).remove("<ApplianceVersion>1.0</ApplianceVersion>"),
                                     " ApplianceVersion=\"9.9\"")),
              ZLV_S_OK);
    EXPECT_EQ(a.getApplianceVersion(), "9.9");
    EXPECT_FALSE(a.toString(false, true).contains("Unknown"));

    // A child's attribute supplies another field beside the child's own.
    ASSERT_EQ(a.fromString(appliance("<ApplianceName ApplianceVersion=\"2.0\">n</ApplianceName>" +
                                     QString(kRequired)
                                         .remove("<ApplianceVersion>1.0</ApplianceVersion>")
                                         .remove("<ApplianceName>web</ApplianceName>"))),
              ZLV_S_OK);
    EXPECT_EQ(a.getApplianceVersion(), "2.0");
    EXPECT_EQ(a.getApplianceName(), "n");
}

// With true as its second argument fromString() lays the document over the present values and does
// not reset them first.
TEST_F(ApplianceDocumentTest, OverlayReadKeepsWhatTheElementLacks)
{
    CAppliance a;
    ASSERT_EQ(a.fromString(appliance(kRequired + "<Login>l</Login><SupportedVersions>1</SupportedVersions>")), ZLV_S_OK);
    // The read fails for want of ApplianceId, yet the name it met is applied: a failed read is not
    // rolled back.
    EXPECT_EQ(a.fromString(appliance("<ApplianceName>renamed</ApplianceName>"), true), ZLV_E_XML_LOAD);
    EXPECT_EQ(a.GetErrorMessage(), error("ApplianceId")) << "required fields are counted per read";
    EXPECT_EQ(a.getApplianceName(), "renamed");
    EXPECT_EQ(a.getLogin(), "l");
    EXPECT_EQ(a.getApplianceDescription(), QList<QString>{"d"});

    // The result is not looked at, since the required fields are missing here as they were above;
    // only what happens to the list matters.
    a.fromString(appliance("<SupportedVersions>2</SupportedVersions>"), true);
    EXPECT_EQ(a.getSupportedVersions(), (QList<QString>{"1", "2"})) << "without dyn_lists the items are appended";
    // Naming the list in dyn_lists marks it as given in full, so the item replaces "1" and "2" and
    // is not added to them.
    a.fromString(appliance("<SupportedVersions>3</SupportedVersions>", " dyn_lists=\"SupportedVersions\""), true);
    EXPECT_EQ(a.getSupportedVersions(), QList<QString>{"3"});
}

TEST_F(ApplianceDocumentTest, EverySignalOfTheTableExists)
{
    const char* const signatures[] = {
        "signalApplianceIdChanged(QString,QString)", "signalApplianceNameChanged(QString,QString)",
        "signalAppliancePresentationChanged(QList<QString>,QString)", "signalApplianceEULAChanged(QList<QString>,QString)",
        "signalApplianceDescriptionChanged(QList<QString>,QString)", "signalApplianceVersionChanged(QString,QString)",
        "signalPackageURLChanged(QUrl,QString)", "signalPackedSizeChanged(qulonglong,QString)",
        "signalUnpackedSizeChanged(qulonglong,QString)", "signalPackageCRCChanged(uint,QString)",
        "signalPackageMd5Changed(QString,QString)", "signalLoginChanged(QString,QString)",
        "signalPasswordChanged(QString,QString)", "signalSupportedVersionsChanged(QList<QString>,QString)",
        "signalDownloadPathChanged(QString,QString)",
        "signalDownloadStatusChanged(ZLV_APPLIANCE_DOWNLOAD_STATUS,QString)",
        "signalDownloadedSizeChanged(qulonglong,QString)", "signalApplianceOsVerChanged(uint,QString)",
        "signalTypeChanged(QString,QString)", "signalTrialPeriodChanged(uint,QString)"};
    // The static meta-object needs no instance. Its methods come in declaration order, which is
    // why the signatures can be compared one after another and why the array above must follow the
    // header.
    const QMetaObject& meta = CAppliance::staticMetaObject;
    int signalCount = 0, slotCount = 0;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        // Passes over the one-parameter forms that moc adds for the default argument; one of them
        // is checked by name below.
        if (m.methodType() == QMetaMethod::Signal && m.parameterCount() == 2) {
            EXPECT_STREQ(m.methodSignature().constData(), signatures[signalCount++]);
        }
        if (m.methodType() == QMetaMethod::Slot)
            ++slotCount;
    }
    EXPECT_EQ(signalCount, 20);
    // One slot for each of the twenty fields.
    EXPECT_EQ(slotCount, 20);
    EXPECT_GE(meta.indexOfSignal("signalApplianceIdChanged(QString)"), 0);
    EXPECT_GE(meta.indexOfSlot("slotChangeDownloadStatus(ZLV_APPLIANCE_DOWNLOAD_STATUS)"), 0);
    // The type must be known by this very name, because Qt looks up the argument types of a queued
    // call by the names in the signature.
    EXPECT_NE(QMetaType::type("ZLV_APPLIANCE_DOWNLOAD_STATUS"), int(QMetaType::UnknownType));
    // QList<QString> is registered as a type of its own and not as another name for QStringList.
    // The comparisons in same() and the property paths depend on the two staying apart.
    EXPECT_NE(QMetaType::type("QList<QString>"), int(QMetaType::QStringList));
}

TEST_F(ApplianceDocumentTest, SignalsReportExactlyTheChangedFieldsInTableOrder)
{
    CAppliance quiet;
    QSignalSpy unobserved(&quiet, &CAppliance::signalLoginChanged);
    // A spy is a receiver too; only what happens after a connection is reported.
    CAppliance a, other;
    // Each object draws its own id, so without this line the assignment would report ApplianceId
    // as well.
    other.setApplianceId(a.getApplianceId());
    other.setTrialPeriod(30);
    other.setAppliancePresentation({"p"});
    SignalLog log(&a);
    // Assignment compares field by field. Two fields differ, and they are reported in table order,
    // not in the order in which they were set above.
    a = other;
    EXPECT_EQ(log.names, (QStringList{"AppliancePresentation", "TrialPeriod"}));
    const QList<QVariant> values = log.values();
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values.at(0).value<QList<QString>>(), QList<QString>{"p"});
    EXPECT_EQ(values.at(1), QVariant(30u));

    log.names.clear();
    a = a;
    a.setTrialPeriod(30);
    // Login is still empty, and a null QString equals an empty one, so this counts as no change.
    ASSERT_TRUE(a.setPropertyValue("Login", QString(), nullptr));
    EXPECT_TRUE(log.names.isEmpty()) << "unchanged values emit nothing";

    a.setDownloadStatus(ZLV_APPLIANCE_DOWNLOAD_STATUS(4));
    ASSERT_TRUE(a.setPropertyValue("PackedSize", 99, nullptr));
    // The slot is called by name, as a connection would do it. Object and caller share a thread,
    // so it runs at once and its signal is logged before the read below.
    QMetaObject::invokeMethod(&a, "slotChangeType", Q_ARG(QString, "t"));
    ASSERT_EQ(a.fromString(appliance(kRequired)), ZLV_S_OK);
    // PackedSize appears three times: 99 from the property, 0 when the read restores the defaults,
    // then 10 from the document. ApplianceName appears once, since it was already at its empty
    // default. ApplianceDescription is absent although the document fills it, because its item is
    // appended without a signal.
    EXPECT_EQ(log.names, (QStringList{"DownloadStatus", "PackedSize", "Type",
                                      // the read: the defaults first, then the values read
                                      "ApplianceId", "AppliancePresentation", "PackedSize", "DownloadStatus", "Type",
                                      "TrialPeriod", "ApplianceId", "ApplianceName", // list items arrive silently
                                      "ApplianceVersion", "PackageURL", "PackedSize", "UnpackedSize"}));
}

TEST_F(ApplianceDocumentTest, SignalsConnectWithOrWithoutTheObjectId)
{
    CAppliance a;
    // The string form can pick the signal without its default argument, so this spy records the
    // value alone. The member pointer below names the full signal, and its spy also records the
    // empty object id.
    QSignalSpy logins(&a, SIGNAL(signalLoginChanged(QString)));
    QSignalSpy sizes(&a, &CAppliance::signalPackedSizeChanged);
    a.setLogin("x");
    a.setPackedSize(5);
    EXPECT_EQ(logins, (QList<QList<QVariant>>{{QString("x")}}));
    EXPECT_EQ(sizes, (QList<QList<QVariant>>{{5ull, QString()}}));
}

TEST_F(ApplianceDocumentTest, PropertyPaths)
{
    CAppliance a;
    a.setLogin("l");
    // Stored as -1, it reads back as 4294967295 in the table below, since properties show the
    // status unsigned.
    a.setDownloadStatus(ZLV_APPLIANCE_DOWNLOAD_STATUS(-1));
    struct Get { const char* path; QVariant expected; };
    const Get gets[] = {
        {"itemId", -1},
        {"Login", QString("l")},
        {"Login.patch_stamp", QString("")},
        {"DownloadStatus", qlonglong(4294967295LL)},
        {"PackedSize", qulonglong(0)},
        {"PackageCRC", 0u},
        {"PackageURL", QUrl()},
        {"SupportedVersions", QVariant::fromValue(QList<QString>())},
        {"login", QVariant()},
        {"Login.", QVariant()},
        {"ZolvaneAppliance.Login", QVariant()},
    };
    for (const Get& g : gets) {
        const QVariant v = a.getPropertyValue(g.path);
        // QVariant's own comparison converts between types and would let an int pass for an
        // unsigned one, so the type is checked separately.
        EXPECT_EQ(v.userType(), g.expected.userType()) << g.path;
        EXPECT_TRUE(same(v, g.expected)) << g.path;
    }

    // The check below asks only whether changed ended up true, so Untouched and No are treated
    // alike.
    enum Changed { Untouched, Yes, No };
    struct Set { const char* path; QVariant value; bool ok; QVariant readBack; Changed changed; };
    // The first result tells whether the path can be set, not whether the value was usable. A
    // QStringList for a list field and "x" for a number are both accepted, yet the fields stay
    // empty and 0. 18446744073709551615 is 2^64 - 1, the largest value PackedSize can hold. Paths
    // are case-sensitive, so "LOGIN" is refused.
    const Set sets[] = {
        {"DownloadStatus", qlonglong(3), true, qlonglong(3), Yes},
        {"DownloadStatus", QString("7"), true, qlonglong(7), Yes},
        {"DownloadStatus", qlonglong(4294967295LL), true, qlonglong(4294967295LL), No},
        {"AppliancePresentation", QStringList{"x"}, true, QVariant::fromValue(QList<QString>()), No},
        {"AppliancePresentation", QVariant::fromValue(QList<QString>{"x", "y"}), true,
         QVariant::fromValue(QList<QString>{"x", "y"}), Yes},
        {"PackageURL", QString("http://h.invalid/a"), true, QUrl("http://h.invalid/a"), Yes},
        {"PackedSize", QString("18446744073709551615"), true, qulonglong(18446744073709551615ULL), Yes},
        {"TrialPeriod", QString("x"), true, 0u, No},
        {"Login", QString("l"), true, QString("l"), No},
        {"Login.patch_stamp", 5, true, QString("5"), Untouched},
        {"itemId", 3, false, -1, Untouched},
        {"LOGIN", QString("x"), false, QVariant(), Untouched},
    };
    for (const Set& s : sets) {
        // A new object for each row keeps the rows independent. Its Login "l" and status -1 are
        // what make the rows that set "l" and 4294967295 count as unchanged.
        CAppliance b;
        b.setLogin("l");
        b.setDownloadStatus(ZLV_APPLIANCE_DOWNLOAD_STATUS(-1));
        bool changed = false;
        EXPECT_EQ(b.setPropertyValue(s.path, s.value, &changed), s.ok) << s.path;
        EXPECT_EQ(changed, s.changed == Yes) << s.path;
        EXPECT_TRUE(same(b.getPropertyValue(s.path), s.readBack)) << s.path;
    }
}

TEST_F(ApplianceDocumentTest, DiffAndMergeOfOneAppliance)
{
    CAppliance base, mine, other;
    // New objects have different ids, which would show up as a difference between mine and other,
    // so all three share the base's.
    mine.setApplianceId(base.getApplianceId());
    other.setApplianceId(base.getApplianceId());
    QStringList paths;
    mine.diffFields(&other, &paths);
    EXPECT_TRUE(paths.isEmpty());
    other.setLogin("o");
    // The paths are added to the list passed in; it is still empty here because the first
    // comparison found nothing.
    mine.diffFields(&other, &paths);
    EXPECT_EQ(paths, QStringList{"Login"});
    EXPECT_EQ(mine.getLoginPropertyPath(), "Login");

    other.setApplianceName("theirs");
    // Three-way merge: where mine still equals the base, the other's value is taken. On success
    // the error message is not empty but holds the root element's name, the start of the path that
    // a conflict would complete.
    ASSERT_TRUE(mine.mergeFields(&other, &base, false));
    EXPECT_EQ(mine.GetErrorMessage(), "ZolvaneAppliance");
    EXPECT_EQ(mine.getApplianceName(), "theirs");

    mine.setApplianceVersion("m");
    other.setApplianceVersion("o");
    other.setTrialPeriod(3);
    other.setPackageMd5("later");
    // ApplianceName now differs from the base on both sides but in the same way, which is no
    // conflict. ApplianceVersion is "m" here and "o" there over an empty base, so the merge stops
    // at it.
    EXPECT_FALSE(mine.mergeFields(&other, &base, false));
    EXPECT_EQ(mine.GetErrorMessage(), "ZolvaneAppliance.ApplianceVersion");
    // Login has been "o" since the first merge, when only the other side had changed it.
    EXPECT_EQ(mine.getLogin(), "o") << "earlier fields are merged";
    EXPECT_TRUE(mine.getPackageMd5().isEmpty()) << "later fields are not looked at";
}

// --- the appliance list ---

QString listItem(const QString& idAttribute, const QString& name)
{
    // The attribute string carries its own leading space and may be empty, which gives an item
    // without an id.
    return "<ZolvaneAppliance" + idAttribute + ">" + QString(kRequired).replace(">web<", ">" + name + "<") +
           "</ZolvaneAppliance>";
}

// The ids the objects hold, in list order. writtenIds() gives those in the XML, which can differ
// because the writer numbers duplicates and unset ids anew.
QList<int> ids(const CDispApplianceConfigs& list)
{
    QList<int> out;
    for (const CAppliance* a : list.m_lstZolvaneAppliance)
        out << a->getItemId();
    return out;
}

QList<int> writtenIds(const QDomElement& e)
{
    QList<int> out;
    for (QDomElement c = e.firstChildElement("ZolvaneAppliance"); !c.isNull(); c = c.nextSiblingElement("ZolvaneAppliance"))
        out << c.attribute("id").toInt();
    return out;
}

TEST_F(ApplianceDocumentTest, ListNumbersItsItems)
{
    CDispApplianceConfigs list;
    for (const int id : {3, 3, -1}) {
        list.m_lstZolvaneAppliance.append(new CAppliance);
        list.m_lstZolvaneAppliance.last()->setItemId(id);
    }
    QDomDocument d;
    QDomElement e = list.getXml(&d, false);
    // The first 3 is kept. The second 3 and the -1 get the next numbers above the highest id, 4
    // and 5, and dyn_lists then records 6 as the next free one.
    EXPECT_EQ(writtenIds(e), (QList<int>{3, 4, 5}));
    EXPECT_EQ(e.attribute("dyn_lists"), "ZolvaneAppliance 6");
    EXPECT_EQ(ids(list), (QList<int>{3, 3, -1})) << "writing changes nothing";
    list.syncItemIds();
    EXPECT_EQ(ids(list), (QList<int>{3, 4, 5}));
    // The bracket holds the item's id, here 4, and not its position, 1.
    EXPECT_EQ(list.m_lstZolvaneAppliance.at(1)->getLoginPropertyPath(), "ZolvaneAppliance[4].Login");

    CDispApplianceConfigs empty;
    EXPECT_EQ(empty.getXml(&d, false).attribute("dyn_lists"), "ZolvaneAppliance 0");

    CDispApplianceConfigs read;
    ASSERT_EQ(read.fromString("<ApplianceConfigs dyn_lists=\"ZolvaneAppliance 10\">" + listItem(" id=\"1\"", "a") +
                              listItem(" id=\"2\"", "b") + listItem("", "c") + listItem(" id=\"-1\"", "d") +
                              listItem(" id=\"x\"", "e") + listItem(" id=\"2\"", "f") + "</ApplianceConfigs>"),
              ZLV_S_OK);
    // Numbering starts at the 10 given in dyn_lists: the item without an id gets 10 and the one
    // with -1 gets 11. "x" is read as 0, and the repeated 2 stays until the list is written.
    EXPECT_EQ(ids(read), (QList<int>{1, 2, 10, 11, 0, 2}));
    // Adding takes 12 and moves the counter to 13; writing then gives 13 to the second item with
    // id 2, which leaves 14 as the next free number.
    EXPECT_EQ(read.addListItem("ZolvaneAppliance"), 12);
    EXPECT_EQ(read.getXml(&d, false).attribute("dyn_lists"), "ZolvaneAppliance 14") << "the second 2 took 13";
    EXPECT_EQ(read.addListItem("zolvaneappliance"), -1);
}

TEST_F(ApplianceDocumentTest, ListReaderMessages)
{
    CDispApplianceConfigs list;
    ASSERT_EQ(list.fromString("<ApplianceConfigs/>"), ZLV_S_OK);
    // An empty list is allowed and gives only a warning, unlike a missing required field of an
    // item.
    EXPECT_EQ(list.GetWarnings(), QStringList{"Warning in class 'CDispApplianceConfigs': tag 'ZolvaneAppliance' is absent"});

    ASSERT_EQ(list.fromString("<ApplianceConfigs>" + listItem(" id=\"1\"", "a") + "</ApplianceConfigs>"), ZLV_S_OK);
    // The thirteen optional fields the item lacks. The warning about the absent list is gone,
    // since each read starts its warnings afresh.
    EXPECT_EQ(list.GetWarnings().size(), 13) << "the item's warnings are passed up";

    // The second item has a child, so its fields are checked, and the missing ApplianceId fails
    // the whole list. Neither that item nor the valid third one ends up in it.
    EXPECT_EQ(list.fromString("<ApplianceConfigs>" + listItem(" id=\"1\"", "a") +
                              "<ZolvaneAppliance id=\"2\"><ApplianceName/></ZolvaneAppliance>" + listItem("", "c") +
                              "</ApplianceConfigs>"),
              ZLV_E_XML_LOAD);
    EXPECT_EQ(list.GetErrorMessage(), error("ApplianceId"));
    EXPECT_EQ(ids(list), QList<int>{1}) << "items read before the failure stay";

    EXPECT_EQ(list.fromString("<Appliances/>"), ZLV_E_XML_LOAD);
    EXPECT_EQ(list.GetErrorMessage(), "Error in class 'CDispApplianceConfigs': wrong root element with tag name 'Appliances'");
}

TEST_F(ApplianceDocumentTest, ListPaths)
{
    CDispApplianceConfigs list;
    ASSERT_EQ(list.fromString("<ApplianceConfigs>" + listItem(" id=\"5\"", "five") + listItem(" id=\"2\"", "two") +
                              "</ApplianceConfigs>"),
              ZLV_S_OK);
    // The number in brackets is an id: [2] finds the second item, and the order 5, 2 in the
    // document rules out a match by position.
    EXPECT_EQ(list.getPropertyValue("ZolvaneAppliance[2].ApplianceName"), QVariant(QString("two")));
    // A path that stops at the item has no value of its own; it must go on to a field.
    EXPECT_FALSE(list.getPropertyValue("ZolvaneAppliance[2]").isValid());
    // Text after maxItemId does not spoil the path, which still gives the highest id in the list.
    EXPECT_EQ(list.getPropertyValue("ZolvaneAppliance.maxItemIdAndMore"), QVariant(5));
    const QVariant idList = list.getPropertyValue("ZolvaneAppliance.listItemIds");
    EXPECT_EQ(idList.userType(), QMetaType::type("QList<int >"));
    EXPECT_EQ(idList.value<QList<int>>(), (QList<int>{5, 2}));
    EXPECT_TRUE(list.setPropertyValue("ZolvaneAppliance[5].Login", QString("x"), nullptr));
    // The highest id follows from the items, so it can be read but not set.
    EXPECT_FALSE(list.setPropertyValue("ZolvaneAppliance.maxItemId", 9, nullptr));
    EXPECT_FALSE(list.setPropertyValue("itemId", 9, nullptr));
    // Adding takes the list's name and deleting takes an item's path; a path that goes on to a
    // field fits neither.
    EXPECT_EQ(list.addListItem("ZolvaneAppliance[5].Login"), -1);
    EXPECT_FALSE(list.deleteListItem("ZolvaneAppliance[5].Login"));
    EXPECT_TRUE(list.deleteListItem("ZolvaneAppliance[2]"));
    EXPECT_EQ(ids(list), QList<int>{5});
    EXPECT_EQ(list.m_lstZolvaneAppliance.first()->getLogin(), "x");
}

// A list document from (id, version) pairs.
QString configs(const QList<QPair<int, QString>>& items)
{
    QString text = "<ApplianceConfigs>";
    // The version carries the content of each pair, since every item has the same name: (4, "x")
    // gives an item with id 4 and ApplianceVersion "x".
    for (const auto& item : items)
        text += listItem(QStringLiteral(" id=\"%1\"").arg(item.first), "a").replace(">1.0<", ">" + item.second + "<");
    return text + "</ApplianceConfigs>";
}

QString content(const CBaseNode& doc)
{
    // Drops the next free id from dyn_lists, because a merged list may have counted further than
    // one read afresh with the same items.
    return doc.toString(false, true).remove(QRegularExpression(" dyn_lists=\"ZolvaneAppliance [0-9]+\""));
}

TEST_F(ApplianceDocumentTest, ListMerge)
{
    using Items = QList<QPair<int, QString>>;
    const Items base = {{1, "1"}, {4, "4"}};
    struct Row { const char* name; Items mine; Items other; bool ok; QString error; Items expected; };
    // Added and removed items are judged by id against the base. Items added on both sides are a
    // conflict even when the ids differ, as 6 and 7 do, and the list then stays as it was. In the
    // last row item 1 keeps the merged "o1" although item 4 fails, so a failed merge is not
    // undone. Its message writes the item as [id=4]ZolvaneAppliance, not in the
    // ZolvaneAppliance[4] form of property paths.
    const Row rows[] = {
        {"theirs added", base, {{1, "1"}, {4, "4"}, {7, "7"}}, true, "ApplianceConfigs", {{1, "1"}, {4, "4"}, {7, "7"}}},
        {"theirs removed", base, {{4, "4"}}, true, "ApplianceConfigs", {{4, "4"}}},
        {"both added", {{1, "1"}, {4, "4"}, {6, "6"}}, {{1, "1"}, {4, "4"}, {7, "7"}}, false,
         "ApplianceConfigs.ZolvaneAppliance", {{1, "1"}, {4, "4"}, {6, "6"}}},
        {"mine added, theirs changed a common item", {{1, "1"}, {4, "4"}, {6, "6"}}, {{1, "x"}, {4, "4"}}, true,
         "ApplianceConfigs", {{1, "x"}, {4, "4"}, {6, "6"}}},
        {"item 4 conflicts", {{1, "1"}, {4, "m"}}, {{1, "o1"}, {4, "o"}}, false,
         "ApplianceConfigs.[id=4]ZolvaneAppliance.ApplianceVersion", {{1, "o1"}, {4, "m"}}},
    };
    for (const Row& row : rows) {
        CDispApplianceConfigs b, m, o, expected;
        ASSERT_EQ(b.fromString(configs(base)), ZLV_S_OK);
        ASSERT_EQ(m.fromString(configs(row.mine)), ZLV_S_OK);
        ASSERT_EQ(o.fromString(configs(row.other)), ZLV_S_OK);
        ASSERT_EQ(expected.fromString(configs(row.expected)), ZLV_S_OK);
        // The other side comes first and the common ancestor second; swapping the two would turn
        // additions into removals.
        EXPECT_EQ(m.mergeFields(&o, &b, false), row.ok) << row.name;
        EXPECT_EQ(m.GetErrorMessage(), row.error) << row.name;
        EXPECT_EQ(content(m), content(expected)) << row.name;
    }
}

TEST_F(ApplianceDocumentTest, ListDiff)
{
    CDispApplianceConfigs mine, other;
    ASSERT_EQ(mine.fromString(configs({{1, "1"}, {4, "4"}})), ZLV_S_OK);
    ASSERT_EQ(other.fromString(configs({{4, "x"}, {9, "9"}})), ZLV_S_OK);
    QStringList paths;
    mine.diffFields(&other, &paths);
    // The order is fixed: items only the other list has (9), then items only this one has (1),
    // then the changed fields of those in both (4).
    EXPECT_EQ(paths, (QStringList{"ZolvaneAppliance[9]", "ZolvaneAppliance[1]", "ZolvaneAppliance[4].ApplianceVersion"}));

    // A copy keeps the item ids as well as the fields; otherwise its items would be listed as
    // added and removed.
    CDispApplianceConfigs same(&mine);
    paths.clear();
    mine.diffFields(&same, &paths);
    EXPECT_TRUE(paths.isEmpty());
}

} // namespace

#include "ApplianceDocumentTest.moc"
