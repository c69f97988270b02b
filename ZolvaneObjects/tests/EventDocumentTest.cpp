// Event documents in their XML form: the value list, the parameter, the parameter list and the
// event document, with their reads, writes, property paths, comparisons and merges.
#include "ZolvaneObjects/CVmEvent.h"
#include "ZolvaneObjects/CVmEventBase.h"
#include "ZolvaneObjects/CVmEventParameter.h"
#include "ZolvaneObjects/CVmEventParameters.h"
#include "ZolvaneObjects/CVmEventValue.h"
#include "ZolvaneObjects/tests/XmlTestSupport.h"

#include <QRegularExpression>

namespace {

// Takes the event documents from the inside out: the value list, then the parameter, the parameter
// list and the whole event. Most tests read XML text with fromString, check the getters, warnings
// and error message, and compare what toString writes with exact text. The same objects are also
// reached through string property paths, where a parent hands the part after the dot to its child.
// Merges are three-way: the own object changes in place, base decides which side changed, and the
// error message holds the path of a conflict. The text builders and the field constant are shared,
// while objects are made anew inside each test.
class EventDocumentTest : public XmlTestBase {};

// The attributes are placed directly behind the tag name, so a non-empty string has to bring its
// own leading space, as in " dyn_lists=...". Without it the first attribute name would run into
// the tag name and change the root element.
QString valueXml(const QString& inner, const QString& attributes = QString())
{
    return "<Value" + attributes + ">" + inner + "</Value>";
}

QString parameterXml(const QString& inner)
{
    return "<EventParameter>" + inner + "</EventParameter>";
}

// Holds the event fields except EventParameters and EventId, whose absence gives a warning and not
// an error. Tests cut or swap pieces of it by exact text, and QString's remove and replace do
// nothing when the text isn't found. After a change of a value or tag here, check those calls too,
// or their rows quietly test the unedited document.
const char kEventFields[] =
    "<EventType>7</EventType><EventLevel>2</EventLevel><EventCode>0</EventCode>"
    "<EventNeedResponse>0</EventNeedResponse><EventIssuerType>1</EventIssuerType>"
    "<EventIssuerId>{i}</EventIssuerId><EventSource>s</EventSource>"
    "<EventInitialRequestId>{r}</EventInitialRequestId>";

QString eventXml(const QString& inner)
{
    return "<ZolvaneEvent>" + inner + "</ZolvaneEvent>";
}

// ---- value list ----

TEST_F(EventDocumentTest, ValueListReadsWritesAndKeepsForeignElements)
{
    // An empty list still names itself in dyn_lists. The absence check looks at elements and not
    // at this attribute, so reading the text back succeeds but warns that ListItem is absent.
    CVmEventValue empty;
    EXPECT_EQ(empty.toString(false, true), "<Value dyn_lists=\"ListItem\"/>\n");
    CVmEventValue read;
    ASSERT_EQ(read.fromString(empty.toString(false, true)), ZLV_S_OK);
    EXPECT_TRUE(read.getListItem().isEmpty());
    EXPECT_EQ(read.GetWarnings(), QStringList{"Warning in class 'CVmEventValue': tag 'ListItem' is absent"});

    CVmEventValue values;
    // Empty and repeated items both count, so three elements give three entries: X, an empty
    // string, X. The foreign Odd element stands between the first and second item, and the write
    // below has to put it back in that gap.
    ASSERT_EQ(values.fromString(valueXml("<ListItem>X</ListItem><Odd a=\"1\"/><ListItem/><ListItem>X</ListItem>")),
              ZLV_S_OK);
    EXPECT_EQ(values.getListItem(), (QStringList{"X", "", "X"}));
    EXPECT_TRUE(values.GetWarnings().isEmpty());
    // The two empty elements are written differently: an empty ListItem gets an opening and a
    // closing tag, while the foreign element keeps its short form. The comparison is exact, so
    // indentation and the final line end count as well.
    EXPECT_EQ(values.toString(false, true),
              "<Value dyn_lists=\"ListItem\">\n   <ListItem>X</ListItem>\n   <Odd a=\"1\"/>\n   <ListItem></ListItem>\n"
              "   <ListItem>X</ListItem>\n</Value>\n");

    // A wrong tag changes nothing.
    EXPECT_EQ(values.fromString("<Values><ListItem>Y</ListItem></Values>"), ZLV_E_XML_LOAD);
    EXPECT_EQ(values.GetErrorMessage(), "Error in class 'CVmEventValue': wrong root element with tag name 'Values'");
    EXPECT_EQ(values.getListItem(), (QStringList{"X", "", "X"}));
}

// The second argument of fromString turns the read into an overlay on the present content.
// Starting from "a" and reading "b", the list becomes "a", "b" unless dyn_lists names ListItem, in
// which case the old items are dropped and only "b" is left. A dyn_lists that names just another
// list has the same effect as none at all.
TEST_F(EventDocumentTest, ValueListOverlayReadAppendsUnlessItsListIsNamed)
{
    struct Row { const char* attributes; QStringList expected; };
    const Row rows[] = {
        {"", {"a", "b"}},
        {" dyn_lists=\"ListItem\"", {"b"}},
        {" dyn_lists=\"Other\"", {"a", "b"}},
    };
    for (const Row& row : rows) {
        CVmEventValue values;
        values.setListItem({"a"});
        ASSERT_EQ(values.fromString(valueXml("<ListItem>b</ListItem>", row.attributes), true), ZLV_S_OK);
        EXPECT_EQ(values.getListItem(), row.expected) << row.attributes;
    }
}

TEST_F(EventDocumentTest, ValueListPathsDiffAndMerge)
{
    CVmEventValue values;
    values.setListItem({"a", "b"});
    const QVariant list = values.getPropertyValue("ListItem");
    // The variant holds a QList<QString>, so callers must ask for that type, and wrap a new list
    // with QVariant::fromValue when they set one, as the calls further down do.
    EXPECT_EQ(list.userType(), QMetaType::type("QList<QString>"));
    EXPECT_EQ(list.value<QList<QString>>(), (QList<QString>{"a", "b"}));
    // The limits of paths on this class: patch_stamp can be read before it was ever set and is
    // then an empty string, itemId can't be set, and names are case-sensitive. The items are plain
    // strings without ids, so adding by path gives -1 and deleting gives false.
    EXPECT_EQ(values.getPropertyValue("ListItem.patch_stamp"), QVariant(QString("")));
    EXPECT_FALSE(values.setPropertyValue("itemId", 3, nullptr));
    EXPECT_FALSE(values.getPropertyValue("listitem").isValid());
    EXPECT_EQ(values.addListItem("ListItem"), -1);
    EXPECT_FALSE(values.deleteListItem("ListItem[0]"));

    // Starts as true so that the false checked below must have been written by the call. Setting
    // an equal list is accepted, with a true result, but is reported as no change.
    bool changed = true;
    EXPECT_TRUE(values.setPropertyValue("ListItem", QVariant::fromValue(QList<QString>{"a", "b"}), &changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(values.setPropertyValue("ListItem", QVariant::fromValue(QList<QString>{"c"}), &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(values.getListItem(), QStringList{"c"});

    CVmEventValue other;
    QStringList paths;
    // A differing list gives one path for the whole list, not one for each item.
    values.diffFields(&other, &paths);
    EXPECT_EQ(paths, QStringList{"ListItem"});

    // own, other, base -> result, own afterwards, error message
    struct Row { const char* own; const char* other; const char* base; bool ok; const char* after; const char* error; };
    // With X as the base, the rows cover the four cases. Only the other side changed: its Y is
    // taken. Both changed to different values: the merge fails and own keeps Z. Only own changed:
    // Z stays. Both made the same change to Y: that is no conflict.
    const Row rows[] = {
        {"X", "Y", "X", true, "Y", "Value"},
        {"Z", "Y", "X", false, "Z", "Value.ListItem"},
        {"Z", "X", "X", true, "Z", "Value"},
        {"Y", "Y", "X", true, "Y", "Value"},
    };
    for (const Row& row : rows) {
        CVmEventValue own, theirs, base;
        own.setListItem({row.own});
        theirs.setListItem({row.other});
        base.setListItem({row.base});
        EXPECT_EQ(own.mergeFields(&theirs, &base, false), row.ok) << row.own << row.other << row.base;
        EXPECT_EQ(own.getListItem(), QStringList{row.after});
        // The message isn't empty after a merge that succeeds: it then holds the bare root name,
        // Value. Only the return value tells success from conflict.
        EXPECT_EQ(own.GetErrorMessage(), row.error);
    }
}

// ---- parameter ----

TEST_F(EventDocumentTest, DefaultParameterShapeAndItsWarnings)
{
    // The default form leaves out IsList and Data, which is why reading it back warns about both.
    // Its dyn_lists is present but empty, because ListItem belongs to the value object inside and
    // not to the parameter itself.
    CVmEventParameter parameter;
    const QString text = parameter.toString(false, true);
    EXPECT_EQ(text, "<EventParameter dyn_lists=\"\">\n   <Name></Name>\n   <Type>1</Type>\n   <Value></Value>\n"
                    "</EventParameter>\n");
    CVmEventParameter read;
    ASSERT_EQ(read.fromString(text), ZLV_S_OK);
    // Warnings of the value object are passed up into the parameter's list and stand before the
    // parameter's own, even before the one for IsList, a field that is written ahead of Value. The
    // comparison pins this order.
    EXPECT_EQ(read.GetWarnings(), (QStringList{"Warning in class 'CVmEventValue': tag 'ListItem' is absent",
                                               "Warning in class 'CVmEventParameter': tag 'IsList' is absent",
                                               "Warning in class 'CVmEventParameter': tag 'Data' is absent"}));
}

TEST_F(EventDocumentTest, ParameterReadFailures)
{
    struct Row { QString xml; const char* error; };
    // Name and Type are required, and the first missing one in field order is reported: the first
    // row lacks both, yet its message names only Name. A null error marks a row that must read
    // successfully; that row has neither IsList nor Data, so their absence is no failure.
    const Row rows[] = {
        {parameterXml("<Value>v</Value>"), "Error in class 'CVmEventParameter': tag 'Name' does not satisfy 'minOccurs = 1' condition"},
        {parameterXml("<Name>n</Name>"), "Error in class 'CVmEventParameter': tag 'Type' does not satisfy 'minOccurs = 1' condition"},
        {"<Param><Name>n</Name><Type>1</Type></Param>", "Error in class 'CVmEventParameter': wrong root element with tag name 'Param'"},
        {parameterXml("<Name>n</Name><Type>1</Type><Value><ListItem>a</ListItem></Value>").replace("<Value>", "<Value>"),
         nullptr},
    };
    for (const Row& row : rows) {
        CVmEventParameter parameter;
        const ZLV_RESULT result = parameter.fromString(row.xml);
        EXPECT_EQ(result, row.error ? ZLV_E_XML_LOAD : ZLV_S_OK) << qPrintable(row.xml);
        if (row.error) {
            EXPECT_EQ(parameter.GetErrorMessage(), row.error);
        }
    }
}

TEST_F(EventDocumentTest, ParameterFieldTextForms)
{
    CVmEventParameter parameter;
    ASSERT_EQ(parameter.fromString(parameterXml("<IsList>2</IsList><Name>n</Name><Type>-1</Type>"
                                                "<Value><ListItem>a</ListItem><ListItem>b</ListItem></Value>"
                                                "<Extra/><Data>AAH/</Data>")),
              ZLV_S_OK);
    // IsList is read as a number, and a nonzero one means true: 2 gives true and is written back
    // as 1. The word "true" in the second document below is not a number and gives false.
    EXPECT_TRUE(parameter.isList());
    // Type is kept in 32 bits. The text -1 becomes 0xffffffff, shows up as 4294967295 through the
    // property path, and is written as -1 again. Code that compares the property with the XML text
    // has to allow for this.
    EXPECT_EQ(quint32(parameter.getType()), 0xffffffffu);
    EXPECT_EQ(parameter.getPropertyValue("Type"), QVariant(qlonglong(4294967295)));
    EXPECT_TRUE(parameter.getValue().isEmpty()); // the Value element held no text
    EXPECT_EQ(parameter.getListItems(), (QStringList{"a", "b"}));
    // Data is Base64 in the XML and raw bytes in memory. The length 3 is passed because the first
    // byte is zero, which would end a plain C string at once. These bytes don't appear in the text
    // expected next, so writing a parameter as a list leaves Data out.
    EXPECT_EQ(parameter.getData(), QByteArray("\x00\x01\xff", 3));
    // A list writes its value object, not the single value; the foreign element keeps its place.
    EXPECT_EQ(parameter.toString(false, true),
              "<EventParameter dyn_lists=\"\">\n   <IsList>1</IsList>\n   <Name>n</Name>\n   <Type>-1</Type>\n"
              "   <Value dyn_lists=\"ListItem\">\n      <ListItem>a</ListItem>\n      <ListItem>b</ListItem>\n   </Value>\n"
              "   <Extra/>\n</EventParameter>\n");

    // For a parameter that is no list, Value is written as text and IsList is omitted rather than
    // written as 0. With Type 7 an empty Data element is written too, which the default parameter
    // of Type 1 doesn't have.
    CVmEventParameter notList;
    ASSERT_EQ(notList.fromString(parameterXml("<IsList>true</IsList><Name>n</Name><Type>7</Type><Value>v</Value>")),
              ZLV_S_OK);
    EXPECT_FALSE(notList.isList());
    EXPECT_EQ(notList.toString(false, true),
              "<EventParameter dyn_lists=\"\">\n   <Name>n</Name>\n   <Type>7</Type>\n   <Value>v</Value>\n"
              "   <Data></Data>\n</EventParameter>\n");

    // Type 3 keeps its value as bytes; bytes that are not text survive the XML form.
    CVmEventParameter bytes(DKW::ParamFieldDataType(3), "abc", "b");
    EXPECT_TRUE(bytes.getValue().isNull());
    EXPECT_EQ(bytes.getData(), QByteArray("abc"));
    EXPECT_NE(bytes.toString(false, true).indexOf("<Data>YWJj</Data>"), -1);
    // The byte c3 opens a two-byte UTF-8 sequence, but 28 can't continue it, and the leading zero
    // byte isn't allowed in XML. The bytes could therefore not pass as element text and survive
    // only through the Base64 form.
    bytes.setData(QByteArray("\x00\xc3\x28", 3));
    CVmEventParameter back;
    ASSERT_EQ(back.fromString(bytes.toString(false, true)), ZLV_S_OK);
    EXPECT_EQ(back.getData(), bytes.getData());
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QStringLiteral("<p><IsList>0</IsList></p>")));
    // Only presence counts, so an IsList holding 0 still gives true. The search covers the
    // children of the given element and not the element itself: passing the IsList element gives
    // false.
    EXPECT_TRUE(CVmEventParameter::hasIsListElement(document.documentElement()));
    EXPECT_FALSE(CVmEventParameter::hasIsListElement(document.documentElement().firstChildElement()));
}

TEST_F(EventDocumentTest, ParameterPathsAndMerge)
{
    CVmEventParameter parameter(DKW::ParamFieldDataType(1), "v", "n");
    // The path Value has two meanings. On its own it is the parameter's single string, while
    // anything after the dot goes to the value object. The two are stored apart: filling the list
    // through the value object leaves the string at "v".
    EXPECT_TRUE(parameter.setPropertyValue("Value.patch_stamp", "x", nullptr));
    EXPECT_EQ(parameter.getPropertyValue("Value.patch_stamp"), QVariant(QString("x")));
    parameter.getValueObject()->setListItem({"a"});
    EXPECT_EQ(parameter.getPropertyValue("Value.ListItem").value<QList<QString>>(), QList<QString>{"a"});
    EXPECT_EQ(parameter.getPropertyValue("Value"), QVariant(QString("v")));
    bool changed = false;
    EXPECT_TRUE(parameter.setPropertyValue("Data", QByteArray("z"), &changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(parameter.setPropertyValue("itemId", 1, nullptr));
    // Going through the parent doesn't change the rule for plain string lists: they have no item
    // ids, so adding and deleting by path are refused here as well.
    EXPECT_EQ(parameter.addListItem("Value.ListItem"), -1);
    EXPECT_FALSE(parameter.deleteListItem("Value.ListItem"));

    // Own starts as a copy of base, so the name "m" is a change on one side and is taken over.
    // Once own is renamed to "k", base "n", other "m" and own "k" all differ, which is a conflict
    // on Name.
    CVmEventParameter base(DKW::ParamFieldDataType(1), "v", "n");
    CVmEventParameter other(DKW::ParamFieldDataType(1), "v", "m");
    CVmEventParameter own(&base);
    EXPECT_TRUE(own.mergeFields(&other, &base, false));
    EXPECT_EQ(own.getName(), "m");
    own.setName("k");
    EXPECT_FALSE(own.mergeFields(&other, &base, false));
    EXPECT_EQ(own.GetErrorMessage(), "EventParameter.Name");
    // The names go back to "n" on both sides so that the value list is the only difference left.
    // Its conflict comes up from the child, and the path grows on the way: the parameter's root
    // name, the field Value, then ListItem.
    own.setName("n");
    own.getValueObject()->setListItem({"Z"});
    other.getValueObject()->setListItem({"Y"});
    base.getValueObject()->setListItem({"X"});
    other.setName("n");
    EXPECT_FALSE(own.mergeFields(&other, &base, false));
    EXPECT_EQ(own.GetErrorMessage(), "EventParameter.Value.ListItem");
}

// ---- parameter list ----

TEST_F(EventDocumentTest, ParameterListIdsAndPaths)
{
    CVmEventParameters list;
    // The number behind the list name in dyn_lists is the next id to hand out. Ids aren't reused
    // after a deletion: the first item gets 0, and the one added after its removal gets 1. An
    // empty list reports -1 as its highest id.
    EXPECT_EQ(list.toString(false, true), "<EventParameters dyn_lists=\"EventParameter 0\"/>\n");
    EXPECT_EQ(list.getPropertyValue("EventParameter.maxItemId"), QVariant(-1));
    EXPECT_EQ(list.addListItem("EventParameter"), 0);
    EXPECT_TRUE(list.deleteListItem("EventParameter[0]"));
    EXPECT_EQ(list.addListItem("EventParameter"), 1);
    // The brackets take an item id. An id that isn't in the list and text that isn't a number are
    // both refused with false.
    EXPECT_FALSE(list.deleteListItem("EventParameter[7]"));
    EXPECT_FALSE(list.deleteListItem("EventParameter[x]"));

    CVmEventParameters read;
    // The counter starts at 5, so the item without an id becomes 5. Document order is kept and ids
    // aren't sorted, giving 2, 5, 0.
    ASSERT_EQ(read.fromString("<EventParameters dyn_lists=\"EventParameter 5\">"
                              "<EventParameter id=\"2\"><Name>two</Name><Type>1</Type></EventParameter>"
                              "<EventParameter><Name>auto</Name><Type>1</Type></EventParameter>"
                              "<EventParameter id=\"0\"><Name>zero</Name><Type>1</Type></EventParameter>"
                              "</EventParameters>"),
              ZLV_S_OK);
    EXPECT_EQ(read.getPropertyValue("EventParameter.listItemIds").value<QList<int>>(), (QList<int>{2, 5, 0}));
    // Selection is by id and not by position: [2] is the first item here, and [0] is the last.
    EXPECT_EQ(read.getPropertyValue("EventParameter[2].Name"), QVariant(QString("two")));
    EXPECT_EQ(read.getPropertyValue("EventParameter[5].Name"), QVariant(QString("auto")));
    EXPECT_TRUE(read.setPropertyValue("EventParameter[0].Name", "nil", nullptr));
    CVmEventParameters again;
    // The id handed out during the read is written as well, so a second read gives the same ids,
    // and the rename made through the path has landed in the item with id 0.
    ASSERT_EQ(again.fromString(read.toString(false, false)), ZLV_S_OK);
    EXPECT_EQ(again.getPropertyValue("EventParameter.listItemIds").value<QList<int>>(), (QList<int>{2, 5, 0}));
    EXPECT_EQ(again.getPropertyValue("EventParameter[0].Name"), QVariant(QString("nil")));

    // An item that fails takes the list's read down with its message.
    EXPECT_EQ(again.fromString("<EventParameters><EventParameter><Type>1</Type></EventParameter></EventParameters>"),
              ZLV_E_XML_LOAD);
    EXPECT_EQ(again.GetErrorMessage(),
              "Error in class 'CVmEventParameter': tag 'Name' does not satisfy 'minOccurs = 1' condition");
}

TEST_F(EventDocumentTest, ParameterListMerge)
{
    // Builds a list whose items carry the given ids, with the id as their name. Items with equal
    // ids are therefore equal in content across lists, and only the set of ids differs. The caller
    // owns the returned list and puts it into a unique_ptr.
    auto make = [](std::initializer_list<int> ids) {
        auto* list = new CVmEventParameters;
        for (int id : ids) {
            auto* item = new CVmEventParameter(DKW::ParamFieldDataType(1), "v", QString::number(id));
            item->setItemId(id);
            list->m_lstEventParameter.append(item);
        }
        return list;
    };
    // Items are matched by id. Compared with base {1, 2}, own is unchanged, while other dropped 2
    // and added 3, so both steps are taken over and own ends as {1, 3}.
    std::unique_ptr<CVmEventParameters> own(make({1, 2})), other(make({1, 3})), base(make({1, 2}));
    EXPECT_TRUE(own->mergeFields(other.get(), base.get(), false));
    EXPECT_EQ(own->getPropertyValue("EventParameter.listItemIds").value<QList<int>>(), (QList<int>{1, 3}));

    // Other still holds {1, 3}. With base {1}, own has added 2 and other has added 3, so both
    // sides changed the set of items. That is a conflict on the list as a whole, and the message
    // names no single item.
    own.reset(make({1, 2}));
    base.reset(make({1}));
    EXPECT_FALSE(own->mergeFields(other.get(), base.get(), false));
    EXPECT_EQ(own->GetErrorMessage(), "EventParameters.EventParameter");

    // The ids now agree and the conflict lies inside the item: the base name is "5", own has "a"
    // and other has "b". The path marks the item by its id, which stays right when positions
    // differ.
    own.reset(make({5}));
    other.reset(make({5}));
    base.reset(make({5}));
    own->m_lstEventParameter[0]->setName("a");
    other->m_lstEventParameter[0]->setName("b");
    EXPECT_FALSE(own->mergeFields(other.get(), base.get(), false));
    EXPECT_EQ(own->GetErrorMessage(), "EventParameters.[id=5]EventParameter.Name");
}

// ---- event document ----

TEST_F(EventDocumentTest, DefaultEventShape)
{
    CVmEvent event;
    EXPECT_EQ(event.getEventType(), 100000);
    EXPECT_EQ(event.getEventSource(), "");
    EXPECT_EQ(event.getEventId(), 0u);
    // Pins the shape only: braces around lowercase hex digits in groups of 8, 4, 4, 4 and 12. The
    // check for inequality below shows that the two defaults aren't one shared id.
    const QRegularExpression uuid("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");
    EXPECT_TRUE(uuid.match(event.getEventIssuerId()).hasMatch());
    EXPECT_TRUE(uuid.match(event.getEventInitialRequestId()).hasMatch());
    EXPECT_NE(event.getEventIssuerId(), event.getEventInitialRequestId());
    ASSERT_NE(event.getEventParameters(), nullptr);

    QDomDocument document;
    const QDomElement element = event.getXml(&document, true);
    QStringList tags;
    for (QDomElement c = element.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        tags << c.tagName();
    EXPECT_EQ(tags, (QStringList{"EventType", "EventLevel", "EventCode", "EventNeedResponse", "EventIssuerType",
                                 "EventIssuerId", "EventSource", "EventInitialRequestId", "EventParameters", "EventId"}));
    // The fallback "absent" tells a missing attribute from an empty one. The event must write
    // dyn_lists, but with nothing in it, since the repeated elements belong to its EventParameters
    // child.
    EXPECT_EQ(element.attribute("dyn_lists", "absent"), "");

    CVmEvent read;
    ASSERT_EQ(read.fromString(event.toString(false, false)), ZLV_S_OK);
    QStringList paths;
    // An empty diff after the round trip shows that the compared fields survived, the generated
    // ids included.
    read.diffFields(&event, &paths);
    EXPECT_TRUE(paths.isEmpty()) << qPrintable(paths.join(' '));
}

TEST_F(EventDocumentTest, EventReadRows)
{
    const QString all = kEventFields;
    struct Row { QString xml; ZLV_RESULT result; const char* message; const char* warning; };
    // When several required fields are missing, the first in field order is reported: the third
    // row lacks EventLevel and EventSource, and its message names EventLevel. A failed read can
    // still leave warnings, as the empty event shows. EventSource may also come as an attribute of
    // the root element, and a failing parameter passes its own message up through the list to the
    // event.
    const Row rows[] = {
        {eventXml(all + "<EventParameters/>"), ZLV_S_OK, "", "Warning in class 'CVmEventBase': tag 'EventId' is absent"},
        {eventXml(all + "<EventId>9</EventId>"), ZLV_S_OK, "", "Warning in class 'CVmEventBase': tag 'EventParameters' is absent"},
        {eventXml(QString(all).remove("<EventLevel>2</EventLevel>").remove("<EventSource>s</EventSource>")),
         ZLV_E_XML_LOAD, "Error in class 'CVmEventBase': tag 'EventLevel' does not satisfy 'minOccurs = 1' condition", nullptr},
        {eventXml(""), ZLV_E_XML_LOAD, "Error in class 'CVmEventBase': tag 'EventType' does not satisfy 'minOccurs = 1' condition",
         "Warning in class 'CVmEventBase': tag 'EventParameters' is absent"},
        {"<Event/>", ZLV_E_XML_LOAD, "Error in class 'CVmEventBase': wrong root element with tag name 'Event'", nullptr},
        {"<ZolvaneEvent EventSource=\"attr\">" + QString(all).remove("<EventSource>s</EventSource>") + "</ZolvaneEvent>",
         ZLV_S_OK, "", nullptr},
        {eventXml(all + "<EventParameters><EventParameter><Type>1</Type></EventParameter></EventParameters>"),
         ZLV_E_XML_LOAD, "Error in class 'CVmEventParameter': tag 'Name' does not satisfy 'minOccurs = 1' condition", nullptr},
    };
    for (const Row& row : rows) {
        CVmEvent event;
        EXPECT_EQ(event.fromString(row.xml), row.result) << qPrintable(row.xml);
        EXPECT_EQ(event.GetErrorMessage(), row.message) << qPrintable(row.xml);
        // A row with a null warning makes no statement about warnings. The others look for one
        // entry with contains, so further warnings from the same read don't matter.
        if (row.warning) {
            EXPECT_TRUE(event.GetWarnings().contains(row.warning)) << qPrintable(event.GetWarnings().join('|'));
        }
    }
    CVmEvent attribute;
    // Index 5 is the row that gives EventSource as a root attribute. A row added before it shifts
    // the index, so this line has to move along.
    ASSERT_EQ(attribute.fromString(rows[5].xml), ZLV_S_OK);
    EXPECT_EQ(attribute.getEventSource(), "attr");
}

TEST_F(EventDocumentTest, EventNumbersAndForeignElements)
{
    CVmEvent event;
    // Sets up the number limits together with a repeated child. EventType takes the largest
    // unsigned 32-bit value and EventId the largest unsigned 64-bit one, while the letter in
    // EventCode is no number and reads as 0 without failing.
    ASSERT_EQ(event.fromString(eventXml(QString(kEventFields)
                                            .replace("<EventType>7", "<EventType>4294967295")
                                            .replace("<EventCode>0", "<EventCode>x")
                                         + "<Foreign/><EventParameters/><EventParameters/><EventId>18446744073709551615</EventId>")),
              ZLV_S_OK);
    EXPECT_EQ(event.getPropertyValue("EventType"), QVariant(qlonglong(4294967295)));
    EXPECT_EQ(event.getEventCode(), 0u);
    EXPECT_EQ(event.getEventId(), ~quint64(0));
    // The two 32-bit fields differ in sign when seen through their paths: with all bits set,
    // EventCode gives -1, whereas EventType above gives 4294967295.
    event.setEventCode(ZLV_RESULT(0xffffffffu));
    EXPECT_EQ(event.getPropertyValue("EventCode"), QVariant(qlonglong(-1)));
    const QString text = event.toString(false, true);
    EXPECT_NE(text.indexOf("<EventType>-1</EventType>"), -1);
    EXPECT_NE(text.indexOf("<EventInitialRequestId>{r}</EventInitialRequestId>\n   <Foreign/>\n   <EventParameters"), -1);
    // Counts opening tags only, because a closing tag has a slash after the bracket. The two hits
    // show that the second EventParameters element is written back beside the first.
    EXPECT_EQ(text.count("<EventParameters"), 2);

    bool changed = false;
    // A string is accepted for a numeric field and converted, so "12" is stored as 12.
    EXPECT_TRUE(event.setPropertyValue("EventCode", "12", &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(event.getEventCode(), 12u);
    EXPECT_FALSE(event.setPropertyValue("itemId", 1, nullptr));
    EXPECT_TRUE(event.setPropertyValue("EventType.patch_stamp", "s1", nullptr));
    EXPECT_EQ(event.getPropertyValue("EventType.patch_stamp"), QVariant(QString("s1")));
    EXPECT_FALSE(event.getPropertyValue("EventType.nope").isValid());
    // The list is reached through the child document. The event has no EventParameter list of its
    // own, so the short path in the last two calls is refused with -1 and false.
    EXPECT_EQ(event.addListItem("EventParameters.EventParameter"), 0);
    EXPECT_EQ(event.getPropertyValue("EventParameters.EventParameter.maxItemId"), QVariant(0));
    EXPECT_TRUE(event.deleteListItem("EventParameters.EventParameter[0]"));
    EXPECT_EQ(event.addListItem("EventParameter"), -1);
    EXPECT_FALSE(event.deleteListItem("EventParameter[1]"));
}

TEST_F(EventDocumentTest, EventDiffAndMerge)
{
    CVmEvent base;
    // Both sides are copies of one base and share its generated ids, so only fields set in this
    // test can differ.
    CVmEvent own(&base), other(&base);
    other.setEventSource("theirs");
    EXPECT_TRUE(own.mergeFields(&other, &base, false));
    EXPECT_EQ(own.GetErrorMessage(), "ZolvaneEvent");
    EXPECT_EQ(own.getEventSource(), "theirs");

    // After the first merge EventSource is equal on both sides, which makes EventLevel the first
    // conflict. The EventId 5 was changed on one side only and could be merged by itself, but
    // EventId comes last in field order, after the point where the merge stops.
    own.setEventLevel(DKW::VmEventLevel(1));
    other.setEventLevel(DKW::VmEventLevel(2));
    other.setEventId(5);
    EXPECT_FALSE(own.mergeFields(&other, &base, false));
    EXPECT_EQ(own.GetErrorMessage(), "ZolvaneEvent.EventLevel");
    EXPECT_EQ(own.getEventId(), 0u); // fields after the conflict stay unmerged

    CVmEvent a(&base), b(&base);
    b.setEventSource("x");
    b.setEventId(3);
    QStringList paths;
    a.diffFields(&b, &paths);
    EXPECT_EQ(paths, (QStringList{"EventSource", "EventId"}));
}

// The golden document: one event with each kind of parameter, as a saved file writes it.
TEST_F(EventDocumentTest, GoldenDocumentReadsAndWritesBack)
{
    QFile golden(QStringLiteral(ZLV_SOURCE_DIR "/ZolvaneObjects/tests/fixtures/events/event.xml"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    // Kept as raw bytes because the written event is compared with it byte for byte at the end.
    // The fixture therefore has to match the writer's indentation and line ends exactly; an editor
    // that reformats it breaks the test.
    const QByteArray text = golden.readAll();
    CVmEvent event;
    ASSERT_EQ(event.fromString(QString::fromUtf8(text)), ZLV_S_OK) << qPrintable(event.GetErrorMessage());
    EXPECT_EQ(event.getEventType(), 100000);
    EXPECT_EQ(event.getEventCode(), 0x80000036u);
    EXPECT_EQ(event.getEventSource(), QString::fromUtf8("s\xc3\xa9"));
    EXPECT_EQ(event.getEventId(), 42u);
    // Parameters are looked up by name. The list in "b" ends with an empty item, which has to
    // survive as an entry of its own.
    EXPECT_EQ(event.getEventParameter("b")->getListItems(), (QStringList{"x", ""}));
    EXPECT_EQ(event.getEventParameter("c")->getData(), QByteArray("abc"));
    EXPECT_EQ(event.toString(true, true).toUtf8(), text);

    // The peer agrees that it is well-formed.
    write("event.xml", text);
    EXPECT_TRUE(toolSucceeds("xmllint", {"--noout", path("event.xml")}));
}

} // namespace
