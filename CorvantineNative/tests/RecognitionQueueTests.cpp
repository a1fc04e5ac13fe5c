/*
 * Checks a queue in which one entry holds the slot and the others wait in order. A start callback
 * runs inside enqueue when the slot is free; otherwise it runs in a later turn of the loop, after
 * the holder was removed. The tests therefore call runUntilIdle between a removal and the checks
 * on who came next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/MicrophoneRecognitionQueue.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using corvantine::testing::ManualLoop;

namespace {

// Records in started the order in which the start callbacks ran. The loop is declared before the
// queue because members are initialised in that order and the queue is built from it.
struct QueueFixture : ::testing::Test {
    ManualLoop loop;
    MicrophoneRecognitionQueue queue{loop};
    std::vector<std::string> started;
    Uuid a = Uuid::make(), b = Uuid::make(), c = Uuid::make(), d = Uuid::make();

    void enqueue(const Uuid& id, const std::string& name) {
        // The name is captured by value, since a waiting callback can run long after enqueue has
        // returned.
        queue.enqueue(id, [this, name] { started.push_back(name); });
    }
};

}  // namespace

TEST_F(QueueFixture, AFreeSlotStartsAtOnceAndTheOthersWaitInOrder) {
    enqueue(a, "a");
    EXPECT_EQ(started, (std::vector<std::string>{"a"}));  // inside enqueue
    EXPECT_EQ(queue.active(), a);
    enqueue(b, "b");
    enqueue(c, "c");
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(queue.waitingCount(), 2u);

    queue.remove(a);
    EXPECT_EQ(started.size(), 1u) << "the slot passes on in a later turn, not inside remove";
    EXPECT_EQ(queue.active(), a);
    loop.runUntilIdle();
    EXPECT_EQ(started, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(queue.active(), b);

    queue.remove(b);
    loop.runUntilIdle();
    EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c"}));
    queue.remove(c);
    loop.runUntilIdle();
    EXPECT_FALSE(queue.active().has_value());
    EXPECT_EQ(queue.waitingCount(), 0u);
}

TEST_F(QueueFixture, RemovingAWaitingEntryKeepsTheOthersInOrderAndTheSlotWithItsHolder) {
    enqueue(a, "a");
    enqueue(b, "b");
    enqueue(c, "c");
    enqueue(d, "d");
    // Takes c from the middle of b, c, d, so two keep waiting and c never appears in started.
    queue.remove(c);
    loop.runUntilIdle();
    EXPECT_EQ(queue.active(), a);
    EXPECT_EQ(queue.waitingCount(), 2u);

    queue.remove(a);
    loop.runUntilIdle();
    queue.remove(b);
    loop.runUntilIdle();
    EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "d"}));
}

TEST_F(QueueFixture, RemovingAnIdThatNeitherHoldsNorWaitsChangesNothing) {
    enqueue(a, "a");
    enqueue(b, "b");
    queue.remove(c);
    // Zero shows that the removal left no work on the loop, not even a hand-over without effect.
    EXPECT_EQ(loop.runUntilIdle(), 0u);
    EXPECT_EQ(queue.active(), a);
    EXPECT_EQ(queue.waitingCount(), 1u);
}

TEST_F(QueueFixture, TheHolderRemovedTwiceHandsOverOnlyOnce) {
    enqueue(a, "a");
    enqueue(b, "b");
    enqueue(c, "c");
    queue.remove(a);
    // Comes before the loop has turned, while a still counts as active. A second hand-over would
    // take the slot from b and start c as well.
    queue.remove(a);
    loop.runUntilIdle();
    EXPECT_EQ(started, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(queue.active(), b);
    EXPECT_EQ(queue.waitingCount(), 1u);
}

TEST_F(QueueFixture, AStartThatDeclinesPassesTheSlotOnInALaterTurn) {
    enqueue(a, "a");
    // An entry whose capture was abandoned while waiting gives the slot straight back.
    queue.enqueue(b, [this] {
        started.push_back("b declined");
        queue.remove(b);
    });
    enqueue(c, "c");
    // This one removal leads to two hand-overs: b starts and gives up the slot from inside its own
    // callback, then c starts. runUntilIdle covers both turns.
    queue.remove(a);
    loop.runUntilIdle();
    EXPECT_EQ(started, (std::vector<std::string>{"a", "b declined", "c"}));
    EXPECT_EQ(queue.active(), c);
}

TEST(MicrophoneRecognitionQueue, AHandOverPendingWhenTheQueueGoesAwayDoesNothing) {
    ManualLoop loop;
    bool secondStarted = false;
    {
        // The inner scope destroys the queue after the removal but before the loop turns, so the
        // pending hand-over outlives the queue it belongs to.
        MicrophoneRecognitionQueue queue(loop);
        Uuid first = Uuid::make();
        queue.enqueue(first, [] {});
        queue.enqueue(Uuid::make(), [&] { secondStarted = true; });
        queue.remove(first);
    }
    loop.runUntilIdle();
    EXPECT_FALSE(secondStarted);
}
