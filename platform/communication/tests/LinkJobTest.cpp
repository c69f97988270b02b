// A link's jobs: when a frame counts as sent, and that nothing refers to a sender's memory once a
// job is given up, answered or the link closed. The test thread plays the I/O thread (taking and
// writing frames); other threads give jobs up. Plain threads only, for the thread sanitizer.
#include "platform/communication/Link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace Relocor::IOChannel;

// A package whose one buffer is `memory`, borrowed or copied.
Package package(const QByteArray& memory, bool borrowed)
{
    Package p;
    p.service = Wire::ServiceRmdi;
    p.borrowed = borrowed;
    p.buffers.append(borrowed ? QByteArray::fromRawData(memory.constData(), memory.size()) : QByteArray(memory));
    return p;
}

struct Posted {
    Posted(Link& link, Package p, bool answer = true)
    {
        status = link.Post(&p, answer, &job);
        id = p.id;
    }
    AgentStatus status = AgentStatus::Success;
    quint64 id = 0;
    std::shared_ptr<SendJob> job;
};

// Runs `call` on a thread of its own; done() tells whether it returned.
class Background {
public:
    explicit Background(std::function<void()> call) : m_thread([this, call] {
        call();
        m_done = true;
    })
    {
    }
    ~Background() { m_thread.join(); }
    bool done() const { return m_done; }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

TEST(LinkJobTest, GivingUpAnUnsentFrameDropsItOnlyWhenItBorrowsMemory)
{
    const QByteArray memory(4096, 'm');
    const std::shared_ptr<Link> link = Link::Create();
    Posted borrowed(*link, package(memory, true));
    Posted owned(*link, package(memory, false));
    ASSERT_EQ(borrowed.status, Global::ErrorSuccess);
    EXPECT_EQ(owned.id, borrowed.id + 1);

    borrowed.job->Abandon();
    EXPECT_EQ(borrowed.job->WaitSent(0), Global::ErrMigrationDisconnected);
    // An owned frame is still sent (a posted flush must reach the peer), only its answer is forgotten.
    owned.job->Abandon();
    Link::Frame frame;
    ASSERT_TRUE(link->TakeFrame(&frame));
    EXPECT_EQ(frame.pieces.value(1), memory);
    EXPECT_FALSE(link->TakeFrame(&frame));
    link->FrameWritten();
    EXPECT_EQ(owned.job->WaitSent(0), Global::ErrorSuccess);
    Package answer;
    answer.responseTo = owned.id;
    EXPECT_FALSE(link->DeliverResponse(&answer));
}

TEST(LinkJobTest, GivingUpAFrameBeingWrittenWaitsUntilItIsWritten)
{
    const QByteArray memory(4096, 'm');
    const std::shared_ptr<Link> link = Link::Create();
    Posted posted(*link, package(memory, true));
    Link::Frame frame;
    ASSERT_TRUE(link->TakeFrame(&frame));
    {
        Background abandon([&] { posted.job->Abandon(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(abandon.done());
        frame = Link::Frame();
        link->FrameWritten();
    }
    EXPECT_EQ(posted.job->WaitSent(0), Global::ErrorSuccess);
}

TEST(LinkJobTest, AnAnswerIsHandedOverOnlyOnceTheRequestIsSettled)
{
    const QByteArray memory(512, 'm');
    const std::shared_ptr<Link> link = Link::Create();
    Posted posted(*link, package(memory, true));
    Link::Frame frame;
    ASSERT_TRUE(link->TakeFrame(&frame));
    // A peer may answer before the request is written whole.
    Package answer;
    answer.responseTo = posted.id;
    answer.buffers.append(QByteArray("done"));
    ASSERT_TRUE(link->DeliverResponse(&answer));
    Package got;
    EXPECT_EQ(posted.job->WaitAnswer(100, &got), Global::ErrResponseTimeout);
    frame = Link::Frame();
    link->FrameWritten();
    ASSERT_EQ(posted.job->WaitAnswer(0, &got), Global::ErrorSuccess);
    EXPECT_EQ(got.buffers.value(0), QByteArray("done"));
}

TEST(LinkJobTest, CloseSettlesAndAnswersEveryJob)
{
    const QByteArray memory(512, 'm');
    const std::shared_ptr<Link> link = Link::Create();
    Posted writing(*link, package(memory, true));
    Posted queued(*link, package(memory, true));
    Posted sent(*link, package(memory, false), true);
    Link::Frame frame;
    ASSERT_TRUE(link->TakeFrame(&frame));
    {
        Background waiter([&] { EXPECT_EQ(queued.job->WaitAnswer(-1, nullptr), Global::ErrMigrationDisconnected); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        frame = Link::Frame();   // as the connection does before closing its link
        link->Close();
    }
    for (const Posted* p : {&writing, &queued, &sent}) {
        EXPECT_EQ(p->job->WaitSent(0), Global::ErrMigrationDisconnected);
        EXPECT_EQ(p->job->WaitAnswer(0, nullptr), Global::ErrMigrationDisconnected);
    }
    Package late = package(memory, true);
    std::shared_ptr<SendJob> job;
    EXPECT_EQ(link->Post(&late, true, &job), Global::ErrMigrationDisconnected);
    EXPECT_FALSE(job);
}

} // namespace
