// The power watcher: the no-sleep count, the started flag and its signals.
#include "hostinfo/CPowerWatcher.h"

#include <gtest/gtest.h>

namespace {

// Counts the started and stopped signals. The watcher is given its slots as SLOT() text, so the
// class needs Q_OBJECT, and the .moc include at the end brings in its meta-object code.
class Observer : public QObject {
    Q_OBJECT
public:
    int started = 0;
    int stopped = 0;
public slots:
    void onStarted() { ++started; }
    void onStopped() { ++stopped; }
};

// The count belongs to the class, not to an object, so this test has to leave it at 0 for whatever
// runs later in the same process.
TEST(PowerWatcher, NoSleepCountHasNoFloor)
{
    EXPECT_FALSE(CPowerWatcher::isNoSleep());
    // The answer is false here with no lock held and again below with one held, so it does not
    // tell the no-sleep state; isNoSleep does.
    EXPECT_FALSE(CPowerWatcher::lockNoSleep()) << "never sleeping";
    EXPECT_TRUE(CPowerWatcher::isNoSleep());
    EXPECT_FALSE(CPowerWatcher::lockNoSleep());
    CPowerWatcher::unlockNoSleep();
    EXPECT_TRUE(CPowerWatcher::isNoSleep()) << "one lock still held";
    CPowerWatcher::unlockNoSleep();
    EXPECT_FALSE(CPowerWatcher::isNoSleep());

    CPowerWatcher::unlockNoSleep();
    CPowerWatcher::unlockNoSleep();
    EXPECT_FALSE(CPowerWatcher::isNoSleep());
    // Two unlocks too many need two locks to balance: the count stood at -2.
    CPowerWatcher::lockNoSleep();
    CPowerWatcher::lockNoSleep();
    EXPECT_FALSE(CPowerWatcher::isNoSleep());
    // From -2 the two locks above reach 0, which still allows sleep; this third one makes it 1.
    // The last unlock restores 0.
    CPowerWatcher::lockNoSleep();
    EXPECT_TRUE(CPowerWatcher::isNoSleep());
    CPowerWatcher::unlockNoSleep();
}

TEST(PowerWatcher, StartAndStopEmitOnce)
{
    Observer observer;
    ASSERT_TRUE(CPowerWatcher::connectWatcher(&observer, nullptr, nullptr, nullptr, nullptr, SLOT(onStarted()),
                                              SLOT(onStopped())));
    EXPECT_TRUE(CPowerWatcher::startWatcher(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(CPowerWatcher::isStarted());
    // Starting a running watcher still answers true; only the signal is held back.
    EXPECT_TRUE(CPowerWatcher::startWatcher(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(observer.started, 1) << "a second start emits nothing";

    CPowerWatcher::stopWatcher();
    CPowerWatcher::stopWatcher();
    EXPECT_FALSE(CPowerWatcher::isStarted());
    EXPECT_EQ(observer.stopped, 1);
    EXPECT_TRUE(CPowerWatcher::disconnectWatcher(&observer));
}

TEST(PowerWatcher, StartWithReceiverConnectsFirst)
{
    Observer observer;
    // A slot the receiver lacks: the start fails and the watcher stays stopped.
    EXPECT_FALSE(CPowerWatcher::startWatcher(&observer, SLOT(noSuchSlot()), nullptr, nullptr, nullptr, nullptr,
                                             nullptr));
    EXPECT_FALSE(CPowerWatcher::isStarted());

    // A count of 1 below shows that the slots are connected before the started signal goes out;
    // connected afterwards, the receiver would miss it.
    EXPECT_TRUE(CPowerWatcher::startWatcher(&observer, nullptr, nullptr, nullptr, nullptr, SLOT(onStarted()),
                                            SLOT(onStopped())));
    EXPECT_EQ(observer.started, 1);
    CPowerWatcher::stopWatcher();
    EXPECT_EQ(observer.stopped, 1);
    CPowerWatcher::disconnectWatcher(&observer);
}

TEST(PowerWatcher, NoSignaturesConnectNothing)
{
    Observer observer;
    // Null signatures are skipped rather than treated as failures, so the answer is true with
    // nothing connected.
    EXPECT_TRUE(CPowerWatcher::connectWatcher(&observer, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    CPowerWatcher::startWatcher(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    CPowerWatcher::stopWatcher();
    EXPECT_EQ(observer.started + observer.stopped, 0);
}

} // namespace

#include "PowerWatcherTest.moc"
