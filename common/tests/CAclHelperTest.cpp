/*
 * Tests how access-list entries are held, compared and turned into an access mask, without reading
 * a real list from disk. FakeEntry stands in for the platform's reader, and entry() wraps it in
 * the CAclInfo handle that the helper works with. The evaluation tests also need known users and
 * groups, so their fixture installs a private set of account files first. In the masks, 0x02 is
 * read, 0x04 write and 0x08 execute.
 */
#include "common/CAclHelper.h"
#include "common/CAuthHelper.h"
#include "testsupport/PrivateEtc.h"

#include <gtest/gtest.h>

namespace {

using Zolvane::CAclHelper;

// An entry as a platform reader would hand it over; counts how often the name is read.
class FakeEntry : public CAclHelper::CAclInfoPrivate {
public:
    FakeEntry(bool allow, int type, const char* name, int id, bool r, bool w, bool x, int* nameReads = nullptr)
        : m_allow(allow), m_type(type), m_name(QString::fromLatin1(name)), m_id(id), m_r(r), m_w(w), m_x(x),
          m_nameReads(nameReads)
    {
    }
    bool isAllow() const override { return m_allow; }
    bool canRead() const override { return m_r; }
    bool canWrite() const override { return m_w; }
    bool canExecute() const override { return m_x; }
    QString readName() const override
    {
        // The counter belongs to the test, which must keep it alive as long as the entry; most
        // entries pass none.
        if (m_nameReads)
            ++*m_nameReads;
        return m_name;
    }
    int readId() const override { return m_id; }
    int readType() const override { return m_type; }

private:
    bool m_allow;
    int m_type;
    QString m_name;
    int m_id;
    bool m_r, m_w, m_x;
    int* m_nameReads;
};

// The handle is given a bare new pointer and nothing here deletes it.
CAclHelper::CAclInfo entry(bool allow, int type, const char* name, int id, bool r, bool w, bool x)
{
    return CAclHelper::CAclInfo(new FakeEntry(allow, type, name, id, r, w, x));
}

constexpr bool kAllow = true, kDeny = false;
constexpr int kUser = CAclHelper::SubjectUser, kGroup = CAclHelper::SubjectGroup;

TEST(CAclHelper, NothingOnThisPlatform)
{
    EXPECT_FALSE(CAclHelper::isAclSupported());
    EXPECT_TRUE(CAclHelper::getFileAcl(QStringLiteral("/")).isEmpty());
    EXPECT_EQ(CAclHelper::getUserAccessMask(QStringLiteral("/"), QStringLiteral("root")), 0u);
    EXPECT_EQ(CAclHelper::getGroupAccessMask(QStringLiteral("/"), QStringLiteral("root")), 0u);

    // A default-built handle has nothing behind it, yet its getters can be called and give fixed
    // answers: not allow, id -1, type 0 and a null name.
    CAclHelper::CAclInfo null;
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(null.isAllow());
    EXPECT_EQ(null.getId(), -1);
    EXPECT_EQ(null.getType(), 0);
    EXPECT_TRUE(null.getName().isNull());

    // A handle around the base class's defaults is not null: it counts as a deny entry and differs
    // from the null handle, though both give id -1.
    CAclHelper::CAclInfo empty(new CAclHelper::CAclInfoPrivate);
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(empty.isDeny());
    EXPECT_EQ(empty.getId(), -1);
    EXPECT_NE(empty, null);
}

TEST(CAclHelper, EntryCachesAndEquality)
{
    int reads = 0;
    CAclHelper::CAclInfo a(new FakeEntry(kAllow, kUser, "alice", 2001, true, false, false, &reads));
    CAclHelper::CAclInfo copy = a;
    EXPECT_EQ(a.getName(), QStringLiteral("alice"));
    EXPECT_EQ(copy.getName(), QStringLiteral("alice"));
    EXPECT_EQ(reads, 1);   // copies share the cache

    // Each right-hand side is a separate object, so equality goes by value. The three unequal ones
    // differ from it in one property: the write right, allow or deny, and the subject type.
    EXPECT_EQ(a, entry(kAllow, kUser, "alice", 2001, true, false, false));
    EXPECT_NE(a, entry(kAllow, kUser, "alice", 2001, true, true, false));
    EXPECT_NE(a, entry(kDeny, kUser, "alice", 2001, true, false, false));
    EXPECT_NE(a, entry(kAllow, kGroup, "alice", 2001, true, false, false));
}

// Membership of staff and wheel comes from the installed account files. Where these cannot be
// installed, the tests are skipped rather than failed.
class AclEvaluation : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString failure = m_etc.install(PrivateEtc::standardFiles());
        if (!failure.isEmpty())
            GTEST_SKIP() << failure.toStdString();
    }
    PrivateEtc m_etc;
};

TEST_F(AclEvaluation, DenyWinsWhateverTheOrder)
{
    // "staff" lists alice.
    const auto allowUser = entry(kAllow, kUser, "alice", TestUser::alice, true, true, false);
    const auto denyGroup = entry(kDeny, kGroup, "staff", TestUser::staff, false, true, false);
    // The user entry allows 0x02 | 0x04 = 0x06 and the group entry denies 0x04, which leaves 0x02
    // in either order.
    EXPECT_EQ(CAclHelper::evaluateAccessMask({allowUser, denyGroup}, kUser, QStringLiteral("alice")), 0x02u);
    EXPECT_EQ(CAclHelper::evaluateAccessMask({denyGroup, allowUser}, kUser, QStringLiteral("alice")), 0x02u);
    // bob is not listed in staff: the group's deny does not reach him, nor alice's allow.
    EXPECT_EQ(CAclHelper::evaluateAccessMask({allowUser, denyGroup}, kUser, QStringLiteral("bob")), 0x00u);
}

TEST_F(AclEvaluation, Matching)
{
    // staff gives execute (0x08) and wheel read (0x02), so alice gets 0x0A. The null handle at the
    // end must be passed over by both evaluateAccessMask and findEntries.
    const QList<CAclHelper::CAclInfo> entries = {
        entry(kAllow, kGroup, "staff", TestUser::staff, false, false, true),
        entry(kAllow, kUser, "Alice", 9999, true, true, true),
        entry(kAllow, kGroup, "wheel", TestUser::wheel, true, false, false),
        CAclHelper::CAclInfo(),
    };
    // alice: through staff (listed) and wheel (listed); the "Alice" entry differs in case.
    EXPECT_EQ(CAclHelper::evaluateAccessMask(entries, kUser, QStringLiteral("alice")), 0x0Au);
    // bob's primary group is wheel, but only listed members match a group entry.
    EXPECT_EQ(CAclHelper::evaluateAccessMask(entries, kUser, QStringLiteral("bob")), 0x00u);
    // A group is matched by name only, never through membership.
    EXPECT_EQ(CAclHelper::evaluateAccessMask(entries, kGroup, QStringLiteral("staff")), 0x08u);
    // alice is a member of staff, but asked for as a group her name matches no group entry.
    EXPECT_EQ(CAclHelper::evaluateAccessMask(entries, kGroup, QStringLiteral("alice")), 0x00u);

    const auto found = CAclHelper::findEntries(entries, kGroup, QStringLiteral("wheel"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first(), entries.at(2));
}

} // namespace
